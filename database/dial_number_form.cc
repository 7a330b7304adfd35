/*
 * Builds the alternative dialled forms of a phone number from the user's company, nation and area
 * codes. Forms 1 to 8 work on the number as given, adding the trunk "0", the area code or the
 * nation code, or stripping the nation code. Form 9 strips the company code, and forms 10 to 17
 * repeat forms 1 to 8 on the number with its first co.size() characters cut. A form whose length
 * or prefix test fails gives the empty text.
 */
#include "database/dial_number_form.h"

namespace {

// When the text is shorter than head, compare weighs the whole text against head and so reports a
// mismatch. An empty head always matches.
bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// The text after its first count characters.
std::string After(const std::string& text, size_t count) { return text.substr(count); }

// The national form of a number that may carry the nation code: with the code dropped when it is
// there, the rest must start with "0", which the nation code then replaces.
std::string NationalWithoutZero(const std::string& text, const std::string& na) {
    // For example, with na "81", both "8103123" and "03123" give "813123". With "3123" the result
    // is empty, because no "0" follows.
    std::string rest = StartsWith(text, na) ? After(text, na.size()) : text;
    if (rest.empty() || rest[0] != '0') return std::string();
    return na + After(rest, 1);
}

}  // namespace

std::string MakeDialNumberForm(int form, const std::string& s, const std::string& co, const std::string& na,
                               std::string ar) {
    if (s.empty()) return std::string();
    // Only one leading zero is dropped, so "03" becomes "3". Forms that need the trunk zero add it
    // themselves.
    if (!ar.empty() && ar[0] == '0') ar.erase(0, 1);
    const bool longEnough = s.size() > 2;
    // A number must have at least 3 characters beyond the prefix. With na "81", s needs 5 or more
    // characters.
    const bool nationLength = s.size() >= na.size() + 3;
    const bool withNation = nationLength && StartsWith(s, na);
    const bool companyLength = s.size() >= co.size() + 3;
    const bool bothLength = s.size() >= co.size() + na.size() + 3;
    // The cut does not check that s starts with co. Only form 9 tests that prefix.
    const std::string u = companyLength ? After(s, co.size()) : std::string();
    const bool uWithNation = bothLength && StartsWith(u, na);
    switch (form) {
        case 0: return s;
        // With na "81", ar "03" and s "12345678", forms 1, 2 and 3 give "0312345678",
        // "81312345678" and "810312345678".
        case 1: return longEnough ? "0" + ar + s : std::string();
        case 2: return longEnough ? na + ar + s : std::string();
        case 3: return longEnough ? na + "0" + ar + s : std::string();
        case 4: return longEnough ? na + s : std::string();
        // With na "81", s "81312345" gives "312345" here, and form 7 gives "0312345".
        case 5: return withNation ? After(s, na.size()) : std::string();
        case 6: return nationLength ? NationalWithoutZero(s, na) : std::string();
        case 7: return withNation ? "0" + After(s, na.size()) : std::string();
        case 8: return withNation ? na + "0" + After(s, na.size()) : std::string();
        // This needs a non-empty co, a number longer than co and a real co prefix. The rest can be
        // a single character.
        case 9: return !co.empty() && co.size() < s.size() && StartsWith(s, co) ? After(s, co.size()) : std::string();
        case 10: return companyLength ? "0" + ar + u : std::string();
        case 11: return companyLength ? na + ar + u : std::string();
        case 12: return companyLength ? na + "0" + ar + u : std::string();
        case 13: return companyLength ? na + u : std::string();
        case 14: return uWithNation ? After(u, na.size()) : std::string();
        case 15: return bothLength ? NationalWithoutZero(u, na) : std::string();
        case 16: return uWithNation ? "0" + After(u, na.size()) : std::string();
        case 17: return uWithNation ? na + "0" + After(u, na.size()) : std::string();
        default: return std::string();
    }
}
