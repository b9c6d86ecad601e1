/*
 * Turns bytes in the system encoding into text without NULs; the decoder is kept between calls, so
 * a character split across two reads comes out whole.
 */
#include "ReceivedTextDecoder.h"

#include <QByteArray>
#include <cstring>

namespace tellarc {

CReceivedTextDecoder::CReceivedTextDecoder() : m_decoder(QStringConverter::System) {}

QString CReceivedTextDecoder::DecodeKeepingLineEnds(const char* pBytes, int nLen) {
    if (pBytes == nullptr || nLen <= 0) return {};
    QByteArray bytes;
    if (std::memchr(pBytes, 0, static_cast<size_t>(nLen)) != nullptr) {
        bytes.reserve(nLen);
        for (int i = 0; i < nLen; ++i)
            if (pBytes[i] != '\0') bytes.append(pBytes[i]);
        if (bytes.isEmpty()) return {};
    } else {
        // Borrows pBytes without a copy; the conversion is done before the return.
        bytes = QByteArray::fromRawData(pBytes, nLen);
    }
    return m_decoder.decode(bytes);
}

}  // namespace tellarc
