// Shared by the RTF tests: documents built in code, and a description of a
// document's visible content that two documents can be compared by.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

class QTextDocument;
class QTextCursor;

namespace tellarc::rtf::test {

// A small picture with a pattern, so that a wrong decode shows.
QImage PatternImage(int width, int height, int seed);
QByteArray Encode(const QImage& image, const char* format);

// Inserts a picture kept as its encoded bytes, the way the reader keeps them.
void InsertEmbedded(QTextCursor& cursor, const QByteArray& encoded, double width = 0,
                    double height = 0);
void InsertLinked(QTextCursor& cursor, const QString& path, const QByteArray& encoded);
void InsertForeign(QTextCursor& cursor, const QByteArray& rawGroup);

QTextCharFormat Colored(const QColor& fg);

// Paragraphs joined by '\n'; line separators, no-break spaces and image
// characters stay as they are (unlike QTextDocument::toPlainText).
QString Text(const QTextDocument& doc);

// One line per run of equally formatted text (with effective values, the
// document's default font filling in), per picture and per paragraph end.
QStringList Describe(const QTextDocument& doc);

// The pictures of a document in order, as their image formats.
QList<QTextImageFormat> Pictures(const QTextDocument& doc);
QImage PictureImage(const QTextDocument& doc, const QTextImageFormat& format);
// Same pixels, compared in one pixel format.
bool SamePixels(const QImage& a, const QImage& b);

}  // namespace tellarc::rtf::test
