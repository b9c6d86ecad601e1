#include "CodePage.h"

#include <iconv.h>

#include <cerrno>

namespace tellarc::rtf::detail {

namespace {

// 0x80..0x9F of cp1252; the undefined five map to themselves as C1 controls,
// which is what Windows' own converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

iconv_t const kNoConverter = reinterpret_cast<iconv_t>(-1);

QByteArray IconvName(int codePage) {
    switch (codePage) {
        case 10000:
            return "MACINTOSH";
        case 10007:
            return "MAC-CYRILLIC";
        case 10029:
            return "MAC-CENTRALEUROPE";
        case 1361:
            return "JOHAB";
        case 20127:
            return "ASCII";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 20932:
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        case 54936:
            return "GB18030";
        case 65001:
            return "UTF-8";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28605) {
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    }
    return "CP" + QByteArray::number(codePage);
}

}  // namespace

int CodePageForCharset(int charset) {
    switch (charset) {
        case 0:
            return 1252;  // ANSI
        case 2:
            return 1252;  // symbol fonts: their glyphs sit at the cp1252 byte values
        case 77:
            return 10000;  // Mac Roman
        case 78:
            return 10001;  // Mac Shift-JIS
        case 128:
            return 932;  // Shift-JIS
        case 129:
            return 949;  // Hangul
        case 130:
            return 1361;  // Johab
        case 134:
            return 936;  // GB2312
        case 136:
            return 950;  // Big5
        case 161:
            return 1253;  // Greek
        case 162:
            return 1254;  // Turkish
        case 163:
            return 1258;  // Vietnamese
        case 177:
            return 1255;  // Hebrew
        case 178:
            return 1256;  // Arabic
        case 186:
            return 1257;  // Baltic
        case 204:
            return 1251;  // Cyrillic
        case 222:
            return 874;  // Thai
        case 238:
            return 1250;  // Eastern European
        case 254:
            return 437;  // PC 437
        case 255:
            return 850;  // OEM
        default:
            return 0;  // 1 (default) and anything unknown
    }
}

bool IsMultiByteCodePage(int codePage) {
    switch (codePage) {
        case 932:
        case 936:
        case 949:
        case 950:
        case 1361:
        case 10001:
        case 10002:
        case 10003:
        case 10008:
        case 20932:
        case 51932:
        case 51949:
        case 54936:
        case 65001:
            return true;
        default:
            return false;
    }
}

char16_t Cp1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) {
        return kCp1252High[byte - 0x80];
    }
    return byte;
}

int UnicodeToCp1252(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return ch;
    }
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == ch) {
            return 0x80 + i;
        }
    }
    return -1;
}

ByteDecoder::~ByteDecoder() {
    for (const Entry& e : m_converters) {
        if (e.handle) {
            iconv_close(static_cast<iconv_t>(e.handle));
        }
    }
}

void* ByteDecoder::Converter(int codePage) {
    for (const Entry& e : m_converters) {
        if (e.codePage == codePage) {
            return e.handle;
        }
    }
    iconv_t cd = iconv_open("UTF-16LE", IconvName(codePage).constData());
    void* handle = cd == kNoConverter ? nullptr : static_cast<void*>(cd);
    m_converters.push_back({codePage, handle});
    return handle;
}

void ByteDecoder::Decode(int codePage, const char* bytes, qsizetype size, QString& out) {
    if (size <= 0) {
        return;
    }
    void* handle = codePage == kDefaultCodePage ? nullptr : Converter(codePage);
    if (!handle) {
        // cp1252 itself, and the fallback for code pages iconv lacks
        const qsizetype start = out.size();
        out.resize(start + size);
        char16_t* dst = reinterpret_cast<char16_t*>(out.data()) + start;
        for (qsizetype i = 0; i < size; ++i) {
            dst[i] = Cp1252ToUnicode(static_cast<unsigned char>(bytes[i]));
        }
        return;
    }
    iconv_t cd = static_cast<iconv_t>(handle);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // each run starts in the initial state

    const qsizetype start = out.size();
    qsizetype written = 0;  // UTF-16 units after start
    out.resize(start + size + 8);
    char* inPtr = const_cast<char*>(bytes);
    size_t inLeft = static_cast<size_t>(size);
    bool flushed = false;
    while (true) {
        char* outBase = reinterpret_cast<char*>(out.data() + start + written);
        char* outPtr = outBase;
        size_t outLeft = static_cast<size_t>(out.size() - start - written) * 2;
        // Converters that compose (cp1255, cp1258) hold the last character
        // back until they see the next, so the run ends with a flush call.
        const size_t rc = inLeft > 0 ? iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft)
                                     : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        const int err = rc == static_cast<size_t>(-1) ? errno : 0;
        written += (outPtr - outBase) / 2;
        if (err == E2BIG) {
            out.resize(out.size() + size + 8);
            continue;
        }
        if (err != 0 && inLeft > 0) {
            // EILSEQ: a byte that starts no character; EINVAL: a character cut
            // off at the end of the run. Either way one replacement for one byte.
            if (out.size() - start - written < 1) {
                out.resize(out.size() + size + 8);
            }
            out[start + written] = QChar(QChar::ReplacementCharacter);
            ++written;
            ++inPtr;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        if (inLeft == 0) {
            if (flushed) {
                break;
            }
            flushed = true;
        }
    }
    out.resize(start + written);
}

void PendingBytes::Add(char byte, int codePage) {
    m_codePage = codePage;
    m_bytes += byte;
}

QStringView PendingBytes::Take() {
    m_decoded.resize(0);
    m_decoder.Decode(m_codePage, m_bytes.constData(), m_bytes.size(), m_decoded);
    m_bytes.resize(0);
    return m_decoded;
}

}  // namespace tellarc::rtf::detail
