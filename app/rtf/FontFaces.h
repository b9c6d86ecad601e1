// Which font faces a document's layout is given. Every distinct face (family,
// size, weight, slant) costs the layout a font lookup: a family the system
// lacks sends fontconfig through its whole list of fallbacks, and Qt's font
// cache walks every engine it holds each time it grows past its budget, so a
// file with thousands of faces takes minutes to show. The reader asks here
// once per distinct look and gets a face from a small set; what a look loses
// to it (a family name, an exact size) stays in the format for the writer.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace tellarc::rtf::detail {

// A face as the reader resolves it: family -1 is the document's default font.
struct Face {
    int family = -1;  // index into the reader's family names
    int halfPoints = 24;
    quint8 style = 0;  // kBold | kItalic
    bool operator==(const Face&) const = default;
};

size_t qHash(const Face& face, size_t seed = 0);

class FontFaces {
public:
    // Families the system lacks that still get their own name, each resolved
    // once by the layout; real documents name a handful.
    static constexpr int kMaxMissingFamilies = 16;
    // Distinct sizes; a new size past these shows as the nearest one taken.
    static constexpr int kMaxSizes = 24;
    // Faces of one style (weight and slant); past these a new face shows in
    // the default font, at a size the default font already has in that style.
    static constexpr int kMaxFacesPerStyle = 32;

    // The face to show for a look's face, whose family (if any) has this
    // name. Only the family and the size can change, the family only to -1:
    // weight and slant always show as they are.
    Face Shown(const Face& face, const QString& familyName);

private:
    bool FamilyShown(int family, const QString& name);
    bool OwnFamily(const QString& name);
    bool Installed(const QString& name);
    int ShownSize(int halfPoints);
    int NearestDefaultSize(quint8 style, int halfPoints) const;

    // Per family index: 0 not yet asked, 1 shown, -1 left to the default font.
    std::vector<qint8> m_familyShown;
    QList<QString> m_firstFamilies;  // shown before the system was asked
    int m_missingShown = 0;
    // The system's family names in lower case, asked for once per read: one
    // QFontDatabase::hasFamily costs a fontconfig substitution, as much as
    // the layout's own lookup of the name, whereas this is a set lookup.
    QSet<QString> m_installed;
    bool m_installedRead = false;
    QList<int> m_sizes;  // sorted
    QSet<Face> m_faces;
    int m_facesOfStyle[4] = {0, 0, 0, 0};
};

}  // namespace tellarc::rtf::detail
