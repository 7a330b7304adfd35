#pragma once
// The dialling forms of a number that the exact number search tries in turn.
#include <string>

// Form 0 to 17 of the number, built from the user's company (co), nation (na) and area (ar)
// dialling codes; the empty text when the form does not apply or the number is empty.
std::string MakeDialNumberForm(int form, const std::string& number, const std::string& co, const std::string& na,
                               std::string ar);
