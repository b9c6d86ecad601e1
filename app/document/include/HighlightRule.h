// A rule that marks received lines: every match of the expression in a line
// gets the rule's colours as a format of the text, so that the marks are
// saved and printed with it. Kept in the settings; applied by the view.
#pragma once

#include <QColor>
#include <QRegularExpression>
#include <QString>
#include <vector>

struct HighlightRule {
    QString strPattern;  // a regular expression, matched line by line
    QColor text;         // invalid: the text keeps its colour
    QColor background;   // invalid: no background

    bool operator==(const HighlightRule&) const = default;
};

using HighlightRules = std::vector<HighlightRule>;
