// Text into JSON strings for the page's answers.
#pragma once

#include <string>

// Appends text as a JSON string: quotes, backslashes and control bytes
// escaped; UTF-8 passes as it is, so UTF-8 names stay readable. A byte
// that is no part of well-formed UTF-8 (an ISO 9660 name in a disc's own
// code page) becomes the character of its Latin-1 value, \u0080 to \u00FF:
// the text stays valid, and each such byte shows as a character of its own.
void append_json_string(std::string& out, const char* text);
