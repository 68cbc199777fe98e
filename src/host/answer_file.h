// Answer files (--answers, --record): "NAME = VALUE" lines that answer the
// installer's questions by name; docs/answers.md lists the names.
#pragma once

#include <string>
#include <vector>

#include "platform/answers.h"

// Parses the text of an answer file (UTF-8) into answers with code page 437
// values, names in their one spelling (upper case, OVERWRITE paths with
// backslashes) and values in the form the installer takes (Y or N, a drive
// letter without its colon, GROUPS as letters, OPTIONS as "1,3"). `file` is
// the name messages give. On an unknown name, a value the question cannot
// take or a name given twice: false with "FILE:LINE: what is wrong".
bool answer_file_parse(const std::string& text, const std::string& file, std::vector<answer_entry>* out,
                       std::string* error);

// The text of an answer file holding the answers (values quoted where they
// need it), which answer_file_parse reads back to the same answers.
std::string answer_file_text(const std::vector<answer_entry>& answers);
// One answer as its line of an answer file, without the line end.
std::string answer_file_line(const answer_entry& answer);
