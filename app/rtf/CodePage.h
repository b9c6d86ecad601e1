// Byte <-> Unicode conversion for the 8-bit text inside RTF (\'hh and raw
// bytes), which is in the document's \ansicpg or the font's \fcharset code page.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tellarc::rtf::detail {

constexpr int kDefaultCodePage = 1252;

// The Windows code page a font \fcharsetN stands for; 0 when the charset says
// "use the document's code page".
int CodePageForCharset(int charset);

// True for code pages where one character may take two or more bytes, so a
// lead byte written as \'hh can be followed by a literal trail byte.
bool IsMultiByteCodePage(int codePage);

// cp1252 is by far the most common; it gets a table instead of iconv.
char16_t Cp1252ToUnicode(unsigned char byte);
// The cp1252 byte for ch, or -1 when cp1252 has no such character.
int UnicodeToCp1252(char16_t ch);

// Decodes byte runs through iconv, keeping one converter per code page for
// the length of a read. Not thread-safe; one per reader.
class ByteDecoder {
public:
    ByteDecoder() = default;
    ~ByteDecoder();
    ByteDecoder(const ByteDecoder&) = delete;
    ByteDecoder& operator=(const ByteDecoder&) = delete;

    // Appends the characters of bytes[0..size) to out; bytes that do not form
    // a character in codePage become U+FFFD.
    void Decode(int codePage, const char* bytes, qsizetype size, QString& out);

private:
    void* Converter(int codePage);

    struct Entry {
        int codePage;
        void* handle;  // iconv_t, or null when iconv does not know the code page
    };
    std::vector<Entry> m_converters;
};

// 8-bit text on its way to characters. Bytes gather while they are in one
// code page, because a character may take more than one of them (and some
// converters compose characters across bytes); they are decoded together.
class PendingBytes {
public:
    bool IsEmpty() const { return m_bytes.isEmpty(); }
    qsizetype Size() const { return m_bytes.size(); }
    int CodePage() const { return m_codePage; }
    // A lead byte of a multi-byte code page is waiting: whatever byte comes
    // next, even one that is plain ASCII or an RTF special, is its trail.
    bool AwaitsTrailByte() const { return !m_bytes.isEmpty() && IsMultiByteCodePage(m_codePage); }

    // The caller decodes what is pending first when the code page changes.
    void Add(char byte, int codePage);
    // Decodes and empties; the text stays valid until the next call.
    QStringView Take();

private:
    ByteDecoder m_decoder;
    QByteArray m_bytes;
    int m_codePage = kDefaultCodePage;
    QString m_decoded;
};

}  // namespace tellarc::rtf::detail
