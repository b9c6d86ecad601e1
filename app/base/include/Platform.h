// The few platform value types the program's classes speak in, so that colours
// and results keep the meaning producers and files expect (0x00BBGGRR colours).
#pragma once

#include <cstdint>

#include "ShareMem.h"  // BOOL, TRUE, FALSE, LPCSTR

typedef std::uint32_t COLORREF;
typedef unsigned int UINT;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xff) | ((g & 0xff) << 8) | ((b & 0xff) << 16));
}
constexpr int GetRValue(COLORREF cr) {
    return static_cast<int>(cr & 0xff);
}
constexpr int GetGValue(COLORREF cr) {
    return static_cast<int>((cr >> 8) & 0xff);
}
constexpr int GetBValue(COLORREF cr) {
    return static_cast<int>((cr >> 16) & 0xff);
}
