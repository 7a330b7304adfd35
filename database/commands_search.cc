// The contact search by a part of a number or name, an exact desk phone, or a dialled number in
// whatever dialling form it came.
#include "database/command_handlers.h"
#include "database/dial_number_form.h"
#include "database/sqlite_transaction.h"

namespace {

// Forms 0 to 17 are tried in order, and the last is the one that answers even when it finds
// nothing.
constexpr int kDialForms = 18;
// Searched by the last form when it does not apply: a text that is no telephone number.
constexpr char kNoNumber[] = "nonumber";

// ?1 is a numbered parameter, so the one bound value fills all six comparisons.
constexpr char kExactNumberSql[] =
    "select * from all_user_info where str_desk_phone1 = ?1 or str_desk_phone2 = ?1 or str_desk_phone3 = ?1 or "
    "str_cellular_phone_dgt = ?1 or str_office_telephone_dgt = ?1 or str_home_telephone_dgt = ?1";

void SearchDialForms(SQLiteCommand& command, const std::string& number) {
    CppSQLite3Connection& user = command.db.User();
    // These stay empty when my_login_info has no row with _id 1; the forms are then made with
    // empty codes.
    std::string co, na, ar;
    {
        CppSQLite3Cursor codes =
            user.ExecuteQuery("select str_co_code, str_nation_code, str_area_code from my_login_info where _id = 1");
        if (!codes.AtEnd()) {
            co = codes.ColumnString(0);
            na = codes.ColumnString(1);
            ar = codes.ColumnString(2);
        }
    }
    // One transaction spans all the form queries and is committed only where an answer is given.
    CSQLiteTransaction transaction(user);
    for (int form = 0; form < kDialForms; ++form) {
        std::string candidate = MakeDialNumberForm(form, number, co, na, ar);
        // With this the last form always runs a query, so the loop always ends in an answer.
        if (candidate.empty() && form == kDialForms - 1) candidate = kNoNumber;
        if (candidate.empty()) continue;
        CppSQLite3Cursor rows = user.ExecuteQuery(kExactNumberSql, {candidate});
        // The first form with rows wins: if form 3 finds rows, forms 4 to 17 are never tried.
        if (rows.AtEnd() && form < kDialForms - 1) continue;
        std::string answer = RowsToJsonText(rows);
        // Rows are turned into text first, then the cursor is finished so no statement is still
        // open when the transaction commits.
        rows.Finalize();
        transaction.Commit();
        command.Succeed(answer);
        return;
    }
}

}  // namespace

void SearchUserInfo(SQLiteCommand& command) {
    const std::string type = command.Key("int_type");
    const std::string& text = command.Key("str_search_string");
    // Matches the text anywhere: "123" finds "0123456"; a % or _ in the text also acts as a LIKE
    // wildcard.
    const std::string pattern = "%" + text + "%";
    if (type == "0") {
        AnswerRows(command, command.db.User(),
                   "select * from all_user_info where str_desk_phone1 like ?1 or str_cellular_phone_dgt like ?1 or "
                   "str_cellular_phone like ?1 or str_office_telephone_dgt like ?1 or str_office_telephone like ?1 "
                   "or str_home_telephone_dgt like ?1 or str_home_telephone like ?1",
                   {pattern});
    } else if (type == "1") {
        AnswerRows(command, command.db.User(),
                   "select * from all_user_info where str_desk_phone1 = ?1 or str_desk_phone2 = ?1 or "
                   "str_desk_phone3 = ?1",
                   {text});
    } else if (type == "2") {
        SearchDialForms(command, text);
    } else if (type == "3") {
        AnswerRows(command, command.db.User(),
                   "select * from all_user_info where str_desk_phone1 like ?1 or str_cellular_phone like ?1 or "
                   "str_office_telephone like ?1 or str_home_telephone like ?1 or str_first_name like ?1",
                   {pattern});
    } else {
        // Any other int_type text, an empty one included, ends here.
        command.Fail("undefined search type");
    }
}
