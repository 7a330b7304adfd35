// The tokenizer and grammar of the SQL fragments that page payloads may carry.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <cstdint>

#include "core/utilities.h"
#include "database/payload_readers.h"

namespace {

// Sign is kept apart from the numbers so that a sign is allowed only where Literal expects one.
// Error is the token left in place after the lexer fails.
enum class Tok { End, Ident, Literal, Op, LParen, RParen, Comma, Sign, Error };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, operator or sign as written
    SqlValue value;    // literal value
};

// kMaxDepth bounds the recursion of the condition rules. kMaxTokens bounds how many tokens one
// fragment may hold.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxTokens = 100000;

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool EqualsNoCase(const std::string& a, const char* b) {
    // Comparing the lengths first makes this a whole-word match, so "nota" is not "not".
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // Reads the next token, the End token once the text is used up; false with the reason when
    // the text there is no token of the grammar.
    bool Read(Token& token, std::string& error) {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        // The reset makes the end of the text an End token with empty text and value.
        token = Token{};
        if (m_pos >= m_text.size()) return true;
        // Only real tokens are counted, not the End token.
        if (++m_count > kMaxTokens) return Fail(error, "fragment too long");
        return Next(token, error);
    }

private:
    bool Fail(std::string& error, const char* reason) {
        error = reason;
        return false;
    }

    bool Next(Token& token, std::string& error) {
        char c = m_text[m_pos];
        // An x followed by anything other than a quote starts an identifier.
        if ((c == 'x' || c == 'X') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
            ++m_pos;
            return Blob(token, error);
        }
        if (IsIdentStart(c)) {
            size_t start = m_pos;
            while (m_pos < m_text.size() && IsIdentChar(m_text[m_pos])) ++m_pos;
            token.kind = Tok::Ident;
            token.text = std::string(m_text.substr(start, m_pos - start));
            return true;
        }
        // ".5" is read as a number. A lone "." falls through to "unexpected character".
        if (IsDigit(c) || (c == '.' && m_pos + 1 < m_text.size() && IsDigit(m_text[m_pos + 1])))
            return Number(token, error);
        if (c == '\'') return Text(token, error);
        // The single-character tokens are consumed before the switch looks at them.
        ++m_pos;
        switch (c) {
            case '(': token.kind = Tok::LParen; return true;
            case ')': token.kind = Tok::RParen; return true;
            case ',': token.kind = Tok::Comma; return true;
            case '+':
            case '-':
                token.kind = Tok::Sign;
                token.text = std::string(1, c);
                return true;
            case '=':
                // "==" gives the operator "=", and "<>" gives "!=", so the SQL built later uses
                // one spelling for each operator.
                if (Peek('=')) ++m_pos;
                return Op(token, "=");
            case '!':
                if (!Peek('=')) return Fail(error, "unexpected character");
                ++m_pos;
                return Op(token, "!=");
            case '<':
                if (Peek('=')) return ++m_pos, Op(token, "<=");
                if (Peek('>')) return ++m_pos, Op(token, "!=");
                return Op(token, "<");
            case '>':
                if (Peek('=')) return ++m_pos, Op(token, ">=");
                return Op(token, ">");
            default: return Fail(error, "unexpected character");
        }
    }

    bool Peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    static bool Op(Token& token, const char* op) {
        token.kind = Tok::Op;
        token.text = op;
        return true;
    }

    // Inside the quotes, a doubled quote stands for one quote: 'it''s' gives it's.
    bool Text(Token& token, std::string& error) {
        std::string value;
        ++m_pos;
        while (true) {
            if (m_pos >= m_text.size()) return Fail(error, "unterminated text");
            char c = m_text[m_pos++];
            if (c == '\'') {
                // At the second quote of a pair, that quote is skipped and the first one is
                // appended.
                if (!Peek('\'')) break;
                ++m_pos;
            }
            value += c;
        }
        token.kind = Tok::Literal;
        token.value = std::move(value);
        return true;
    }

    bool Blob(Token& token, std::string& error) {
        ++m_pos;  // the opening quote
        SqlBlob blob;
        while (true) {
            if (m_pos >= m_text.size()) return Fail(error, "unterminated blob");
            if (m_text[m_pos] == '\'') break;
            // A byte needs two characters before the closing quote. Each pair gives one byte, the
            // high digit times 16 plus the low digit.
            if (m_pos + 1 >= m_text.size()) return Fail(error, "bad blob");
            int high = CUtilities::HexDigitValue(m_text[m_pos]);
            int low = CUtilities::HexDigitValue(m_text[m_pos + 1]);
            if (high < 0 || low < 0) return Fail(error, "bad blob");
            blob.bytes += static_cast<char>(high * 16 + low);
            m_pos += 2;
        }
        ++m_pos;
        token.kind = Tok::Literal;
        token.value = std::move(blob);
        return true;
    }

    // An 0x number takes up to 16 digits, so it fits in uint64_t. The cast then turns a value
    // whose top bit is set into a negative integer.
    bool Number(Token& token, std::string& error) {
        size_t start = m_pos;
        token.kind = Tok::Literal;
        if (m_text[m_pos] == '0' && m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X')) {
            m_pos += 2;
            uint64_t value = 0;
            size_t digits = 0;
            while (m_pos < m_text.size() && CUtilities::HexDigitValue(m_text[m_pos]) >= 0) {
                value = value * 16 + static_cast<uint64_t>(CUtilities::HexDigitValue(m_text[m_pos++]));
                ++digits;
            }
            if (digits == 0 || digits > 16) return Fail(error, "bad number");
            // A number that runs straight into letters, such as "12abc" or "0x1g", is refused
            // rather than split into a number and an identifier.
            if (m_pos < m_text.size() && IsIdentChar(m_text[m_pos])) return Fail(error, "bad number");
            token.value = static_cast<int64_t>(value);
            return true;
        }
        bool real = false;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) ++m_pos;
        if (Peek('.')) {
            real = true;
            ++m_pos;
            while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) ++m_pos;
        }
        if (Peek('e') || Peek('E')) {
            real = true;
            ++m_pos;
            if (Peek('+') || Peek('-')) ++m_pos;
            // An exponent needs at least one digit, so "1e" and "1e+" fail.
            if (m_pos >= m_text.size() || !IsDigit(m_text[m_pos])) return Fail(error, "bad number");
            while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) ++m_pos;
        }
        if (m_pos < m_text.size() && IsIdentChar(m_text[m_pos])) return Fail(error, "bad number");
        std::string digits(m_text.substr(start, m_pos - start));
        if (!real) {
            errno = 0;
            unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
            // A decimal integer above INT64_MAX, such as 9223372036854775808, is read as a double
            // instead.
            if (errno == 0 && value <= static_cast<unsigned long long>(INT64_MAX)) {
                token.value = static_cast<int64_t>(value);
                return true;
            }
        }
        token.value = std::strtod(digits.c_str(), nullptr);
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_count = 0;
};

// The value must hold an int64_t or a double. INT64_MIN, which an 0x literal can produce, has no
// int64_t negation, so it becomes the double 9223372036854775808.
SqlValue Negate(const SqlValue& value) {
    if (auto* number = std::get_if<int64_t>(&value)) {
        if (*number == INT64_MIN) return -static_cast<double>(*number);
        return -*number;
    }
    return -std::get<double>(value);
}

// Holds one token of lookahead in m_cur and appends the SQL and its parameters to m_out. A null
// table is allowed only for ValueList, which never looks up a column.
class Parser {
public:
    // Reads the text token by token as the grammar asks for them, so no token list is kept.
    Parser(std::string_view text, const TableDef* table, SqlFragment& out, std::string& error)
        : m_lexer(text), m_table(table), m_out(out), m_error(error) {
        // The first token is loaded here so that every rule can test Cur() straight away.
        Advance();
    }

    bool ValueList(SqlParams& values) {
        do {
            SqlValue value;
            // At least one literal is required, so an empty record fails with "expected a literal
            // value".
            if (!Literal(value)) return false;
            values.push_back(std::move(value));
        } while (Accept(Tok::Comma));
        return Expect(Tok::End, "unexpected text after a value");
    }

    bool SetClause() {
        do {
            // Row ids are the database's own: the single-row tables are found by theirs.
            if (At(Tok::Ident)) {
                const ColumnDef* column = FindColumn(*m_table, Cur().text);
                // This is a case-sensitive prefix match of the 19 characters of "integer primary
                // key" against the column's definition.
                if (column && std::strncmp(column->definition, "integer primary key", 19) == 0)
                    return Fail("a row id cannot be set");
            }
            if (!Column()) return false;
            if (!At(Tok::Op) || Cur().text != "=") return Fail("expected =");
            Advance();
            m_out.sql += " = ";
            if (!Placeholder()) return false;
            // The comma is written before Accept consumes it, so the output list follows the
            // input.
            if (At(Tok::Comma)) m_out.sql += ", ";
        } while (Accept(Tok::Comma));
        if (AtKeyword("where")) {
            Advance();
            m_out.sql += " where ";
            if (!Condition(0)) return false;
        }
        return Expect(Tok::End, "unexpected text after the clause");
    }

    bool WhereClause() {
        if (!Condition(0)) return false;
        return Expect(Tok::End, "unexpected text after the condition");
    }

private:
    const Token& Cur() const { return m_cur; }
    void Advance() {
        // Once the lexer has failed, the current token stays Error, every later test fails, and
        // m_error keeps the lexer's reason.
        if (m_bLexFailed) return;
        if (!m_lexer.Read(m_cur, m_error)) {
            m_bLexFailed = true;
            m_cur = Token{Tok::Error, {}, {}};
        }
    }
    bool At(Tok kind) const { return Cur().kind == kind; }
    bool AtKeyword(const char* word) const { return At(Tok::Ident) && EqualsNoCase(Cur().text, word); }
    bool Accept(Tok kind) {
        if (!At(kind)) return false;
        Advance();
        return true;
    }
    bool AcceptKeyword(const char* word) {
        if (!AtKeyword(word)) return false;
        Advance();
        return true;
    }
    bool Fail(const char* reason) {
        if (!m_bLexFailed) m_error = reason;  // a text that is no token keeps the lexer's reason
        return false;
    }
    bool Expect(Tok kind, const char* reason) { return Accept(kind) || Fail(reason); }

    bool Literal(SqlValue& value) {
        if (At(Tok::Sign)) {
            bool negative = Cur().text == "-";
            Advance();
            // A sign may come only before a number, so "-'a'" and "--1" are refused.
            if (!At(Tok::Literal) || !(std::holds_alternative<int64_t>(Cur().value) ||
                                       std::holds_alternative<double>(Cur().value)))
                return Fail("expected a number after the sign");
            value = negative ? Negate(Cur().value) : Cur().value;
            Advance();
            return true;
        }
        if (At(Tok::Literal)) {
            // The value is moved out because Advance overwrites m_cur anyway.
            value = std::move(m_cur.value);
            Advance();
            return true;
        }
        if (AcceptKeyword("null")) {
            value = nullptr;
            return true;
        }
        return Fail("expected a literal value");
    }

    bool Placeholder() {
        SqlValue value;
        if (!Literal(value)) return false;
        // The literal itself never enters the SQL text. Each "?" is pushed together with its
        // value, so the parameters are in the same order as the placeholders.
        m_out.sql += '?';
        m_out.params.push_back(std::move(value));
        return true;
    }

    bool Column() {
        if (!At(Tok::Ident)) return Fail("expected a column");
        const ColumnDef* column = FindColumn(*m_table, Cur().text);
        if (!column) return Fail("unknown column");
        // The schema's spelling of the name is written, so "INT_X" comes out exactly as the table
        // defines it.
        m_out.sql += column->name;
        Advance();
        return true;
    }

    bool Condition(int depth) {
        // Each "not" or parenthesis adds one level of depth. More than 32 levels fail before the
        // recursion can grow without bound.
        if (depth > kMaxDepth) return Fail("condition nested too deeply");
        if (!AndTerm(depth)) return false;
        // Because or joins AndTerms, and binds tighter than or here, just as in SQL, and the text
        // is copied in order.
        while (AcceptKeyword("or")) {
            m_out.sql += " or ";
            if (!AndTerm(depth)) return false;
        }
        return true;
    }

    bool AndTerm(int depth) {
        if (!NotTerm(depth)) return false;
        while (AcceptKeyword("and")) {
            m_out.sql += " and ";
            if (!NotTerm(depth)) return false;
        }
        return true;
    }

    bool NotTerm(int depth) {
        if (depth > kMaxDepth) return Fail("condition nested too deeply");
        if (AcceptKeyword("not")) {
            m_out.sql += "not ";
            return NotTerm(depth + 1);
        }
        if (Accept(Tok::LParen)) {
            m_out.sql += '(';
            if (!Condition(depth + 1)) return false;
            m_out.sql += ')';
            return Expect(Tok::RParen, "expected )");
        }
        return Predicate();
    }

    bool Predicate() {
        if (!Column()) return false;
        if (At(Tok::Op)) {
            m_out.sql += ' ' + Cur().text + ' ';
            Advance();
            return Placeholder();
        }
        // "is null" becomes " is ?" with NULL bound. Any other literal is accepted after "is" as
        // well.
        if (AcceptKeyword("is")) {
            m_out.sql += AcceptKeyword("not") ? " is not " : " is ";
            return Placeholder();
        }
        // The "not" here applies to like, between or in. If none of these follows, the result is
        // "expected a comparison".
        bool negated = AcceptKeyword("not");
        if (negated) m_out.sql += " not";
        if (AcceptKeyword("like")) {
            m_out.sql += " like ";
            return Placeholder();
        }
        if (AcceptKeyword("between")) {
            m_out.sql += " between ";
            if (!Placeholder()) return false;
            if (!AcceptKeyword("and")) return Fail("expected and");
            m_out.sql += " and ";
            return Placeholder();
        }
        if (AcceptKeyword("in")) {
            m_out.sql += " in (";
            if (!Expect(Tok::LParen, "expected (")) return false;
            do {
                // A comma goes before each placeholder after the first. At the first one the SQL
                // still ends with "(".
                if (m_out.sql.back() == '?') m_out.sql += ", ";
                if (!Placeholder()) return false;
            } while (Accept(Tok::Comma));
            m_out.sql += ')';
            return Expect(Tok::RParen, "expected )");
        }
        return Fail("expected a comparison");
    }

    Lexer m_lexer;
    Token m_cur;
    bool m_bLexFailed = false;
    const TableDef* m_table;
    SqlFragment& m_out;
    std::string& m_error;
};

}  // namespace

// Uses the lexer alone: an optional sign, one numeric literal, then the end of the text. Read
// skips the blanks around the number.
bool ReadNumberLiteral(std::string_view text, SqlValue& out) {
    Lexer lexer(text);
    Token token;
    std::string error;
    if (!lexer.Read(token, error)) return false;
    bool negative = false;
    if (token.kind == Tok::Sign) {
        negative = token.text == "-";
        if (!lexer.Read(token, error)) return false;
    }
    if (token.kind != Tok::Literal ||
        !(std::holds_alternative<int64_t>(token.value) || std::holds_alternative<double>(token.value)))
        return false;
    SqlValue value = negative ? Negate(token.value) : token.value;
    Token end;
    if (!lexer.Read(end, error) || end.kind != Tok::End) return false;
    out = std::move(value);
    return true;
}

bool ReadValueRecord(std::string_view record, SqlParams& out, std::string& error) {
    SqlFragment unused;
    out.clear();
    // A null table is passed because ValueList never looks up a column.
    return Parser(record, nullptr, unused, error).ValueList(out);
}

namespace {

// Reads a clause over the table's columns with one rule of the grammar.
bool ReadClause(std::string_view clause, const TableDef& table, SqlFragment& out, std::string& error,
                bool (Parser::*rule)()) {
    // out is cleared first. After a failure it may hold partial SQL and parameters, so only the
    // return value tells success.
    out = SqlFragment{};
    Parser parser(clause, &table, out, error);
    // The member pointer chooses which grammar rule reads the clause.
    return (parser.*rule)();
}

}  // namespace

bool ReadSetClause(std::string_view clause, const TableDef& table, SqlFragment& out, std::string& error) {
    return ReadClause(clause, table, out, error, &Parser::SetClause);
}

bool ReadWhereClause(std::string_view clause, const TableDef& table, SqlFragment& out, std::string& error) {
    return ReadClause(clause, table, out, error, &Parser::WhereClause);
}
