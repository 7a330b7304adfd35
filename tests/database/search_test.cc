// The contact search: the dialling forms of the worked examples, and each kind of search on a
// real directory.
#include <gtest/gtest.h>

#include "database/dial_number_form.h"
#include "database/schema.h"
#include "tests/database/db_fixture.h"

namespace dbtest {
namespace {

TEST(DialNumberForms, WorkedExamples) {
    const std::string l = "123456", m = "1234567";
    // The number is dialled with company code "9", nation code "49" and area code "030". Each
    // vector holds the expected result for forms 0 to 17, and an empty entry means that form
    // yields nothing. Form 0 gives the number back as given, and form 14 turns "94930123456" into
    // "30123456" by dropping "9" and "49".
    const std::vector<std::string> first = {"94930" + l, "03094930" + l, "493094930" + l,
                                            "4903094930" + l, "4994930" + l, "", "", "", "",
                                            "4930" + l, "0304930" + l, "49304930" + l,
                                            "490304930" + l, "494930" + l, "30" + l, "", "030" + l,
                                            "49030" + l};
    // For a number that already starts with the area code "030", form 4 puts "49" before it
    // ("490301234567"), while form 9 yields nothing.
    const std::vector<std::string> second = {"030" + m, "030030" + m, "4930030" + m,
                                             "49030030" + m, "49030" + m, "", "4930" + m, "", "", "",
                                             "03030" + m, "493030" + m, "4903030" + m, "4930" + m,
                                             "", "", "", ""};
    // The streamed form number names the failing form in the test output.
    for (int form = 0; form < 18; ++form) {
        EXPECT_EQ(MakeDialNumberForm(form, "94930" + l, "9", "49", "030"), first[form]) << form;
        EXPECT_EQ(MakeDialNumberForm(form, "030" + m, "9", "49", "030"), second[form]) << form;
    }
}

TEST(DialNumberForms, EmptyCodesAndShortNumbers) {
    const std::vector<std::string> plain = {"0123", "00123", "0123", "00123", "0123", "0123", "123", "00123",
                                            "00123", "", "00123", "0123", "00123", "0123", "0123", "123", "00123",
                                            "00123"};
    for (int form = 0; form < 18; ++form) {
        EXPECT_EQ(MakeDialNumberForm(form, "0123", "", "", ""), plain[form]) << form;
        // An empty number yields an empty string in every form.
        EXPECT_EQ(MakeDialNumberForm(form, "", "9", "49", "030"), "") << form;
        std::string shortForm = MakeDialNumberForm(form, "95", "9", "49", "030");
        // With the codes set, "95" survives only two forms: form 0 returns it unchanged, and form
        // 9 strips the leading company code "9", leaving "5".
        EXPECT_EQ(shortForm, form == 0 ? "95" : form == 9 ? "5" : "") << form;
    }
}

class SearchTest : public DatabaseTest {
protected:
    void SetUp() override {
        OpenBoth();
        // These codes match those of the worked examples, so the dialling search below matches
        // numbers in the forms tested above.
        Ok("10:(str_co_code = '9', str_nation_code = '49', str_area_code = '030')");
        AddContact("desk", "str_desk_phone1", "123");
        AddContact("office", "str_office_telephone_dgt", "5512399");
        AddContact("named", "str_first_name", "O'Brien");
        AddContact("local", "str_cellular_phone_dgt", "30123456");
        AddContact("full", "str_home_telephone_dgt", "4930777777");
    }
    // Stores a contact of user type 1 with one column set. The value goes into the JSON text
    // unescaped, so it must hold no double quote.
    void AddContact(const std::string& key, const std::string& column, const std::string& value) {
        Ok("21:{\"int_user_type\":\"1\",\"str_user_key\":\"" + key + "\",\"" + column + "\":\"" + value + "\"}");
    }
    std::string Keys(const std::string& type, const std::string& text) {
        // Collects each str_user_key value of the answer in order, each followed by a space. 16 is
        // the length of the prefix "str_user_key":" including the value's opening quote.
        std::string rows = Ok("29:{\"int_type\":\"" + type + "\",\"str_search_string\":\"" + text + "\"}"), out;
        for (size_t pos = rows.find("\"str_user_key\":\""); pos != std::string::npos;
             pos = rows.find("\"str_user_key\":\"", pos + 1))
            out += rows.substr(pos + 16, rows.find('"', pos + 16) - pos - 16) + " ";
        // Each search must leave the user database outside a transaction, whatever it found.
        EXPECT_FALSE(m_db.User().InTransaction());
        return out;
    }
};

TEST_F(SearchTest, EachKindOfSearch) {
    // Type 0 finds "123" inside longer numbers: desk, office (5512399) and local (30123456), but
    // not full (4930777777).
    EXPECT_EQ(Keys("0", "123"), "desk office local ");
    // Type 1 finds only desk, and none of the numbers that merely contain "123" further in.
    EXPECT_EQ(Keys("1", "123"), "desk ");
    EXPECT_EQ(Keys("3", "Bri"), "named ");
    // Quote-laden text is searched as a name and matches no contact.
    EXPECT_EQ(Keys("3", "' or '1'='1"), "");
    EXPECT_EQ(Keys("2", "123"), "desk ");
    // Type 2 compares whole dialling forms, so neither of these strings matches any form of full's
    // "4930777777".
    EXPECT_EQ(Keys("2", "9493077777"), "");
    EXPECT_EQ(Keys("2", "949777777"), "");
    EXPECT_EQ(Keys("2", "0777777"), "full ");      // form 11: nation and area code for the "0"
    EXPECT_EQ(Keys("2", "777777"), "full ");       // form 2: nation and area code before it
    EXPECT_EQ(Keys("2", "94930123456"), "local ");  // form 14: company and nation code dropped
    EXPECT_EQ(Keys("2", ""), "");
    // An unknown type and an empty one both fail with the command's own number, 29, as the error
    // code.
    for (const char* type : {"4", ""}) {
        Answer a = Run(std::string("29:{\"int_type\":\"") + type + "\"}");
        EXPECT_EQ(a.code, 29);
        EXPECT_EQ(a.text, "undefined search type");
    }
}

}  // namespace
}  // namespace dbtest
