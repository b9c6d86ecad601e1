// The string table: the texts the program shows, by id. A command's prompt is
// "status-bar text\ntool-tip text".
#pragma once

#include <QString>

namespace tellarc {

QString LoadString(int nId);            // empty when the id has no text
QString StatusPrompt(int nCommandId);   // the part before "\n"
QString ToolTipPrompt(int nCommandId);  // the part after "\n"
// The document string's field n (0-based), as the document template reads it.
QString DocString(int nField);

extern const char* const kLegalCopyright;
extern const char* const kVersionText;       // all four parts, e.g. "1.0.0.1"
extern const char* const kShortVersionText;  // major and minor, e.g. "1.0"

}  // namespace tellarc
