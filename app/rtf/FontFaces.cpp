#include "FontFaces.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHashFunctions>

#include <algorithm>

namespace tellarc::rtf::detail {

size_t qHash(const Face& face, size_t seed) {
    return qHashMulti(seed, face.family, face.halfPoints, face.style);
}

Face FontFaces::Shown(const Face& face, const QString& familyName) {
    Face shown = face;
    if (shown.family >= 0 && !FamilyShown(shown.family, familyName)) {
        shown.family = -1;
    }
    shown.halfPoints = ShownSize(face.halfPoints);
    if (m_faces.contains(shown)) {
        return shown;
    }
    int& ofStyle = m_facesOfStyle[shown.style & 3];
    if (ofStyle < kMaxFacesPerStyle) {
        ++ofStyle;
        m_faces.insert(shown);
        return shown;
    }
    // Past the bound a look shows in the default font, at the nearest size
    // the default font already has in this style.
    shown.family = -1;
    if (!m_faces.contains(shown)) {
        const int nearest = NearestDefaultSize(shown.style, shown.halfPoints);
        if (nearest > 0) {
            shown.halfPoints = nearest;
        } else {
            m_faces.insert(shown);
        }
    }
    return shown;
}

int FontFaces::NearestDefaultSize(quint8 style, int halfPoints) const {
    int nearest = -1;
    for (const Face& face : m_faces) {
        if (face.family < 0 && face.style == style &&
            (nearest < 0 || qAbs(face.halfPoints - halfPoints) < qAbs(nearest - halfPoints))) {
            nearest = face.halfPoints;
        }
    }
    return nearest;
}

bool FontFaces::FamilyShown(int family, const QString& name) {
    if (size_t(family) >= m_familyShown.size()) {
        m_familyShown.resize(size_t(family) + 1, 0);
    }
    qint8& shown = m_familyShown[size_t(family)];
    if (shown == 0) {
        // An installed family is found at once; a missing one is resolved by
        // the layout through fontconfig's substitutes (Arial to a look-alike,
        // say), which is worth it for a few names but not for thousands.
        shown = OwnFamily(name) ? 1 : -1;
    }
    return shown > 0;
}

bool FontFaces::OwnFamily(const QString& name) {
    // The first names are shown whatever they are, so the system is asked
    // only once a file names more: most never do, and reading them does not
    // fill the font database.
    if (!m_installedRead && m_firstFamilies.size() < kMaxMissingFamilies) {
        m_firstFamilies.push_back(name);
        return true;
    }
    if (!m_installedRead) {
        for (const QString& first : std::as_const(m_firstFamilies)) {
            m_missingShown += !Installed(first);
        }
        m_firstFamilies.clear();
    }
    return Installed(name) || m_missingShown++ < kMaxMissingFamilies;
}

bool FontFaces::Installed(const QString& name) {
    if (!m_installedRead) {
        m_installedRead = true;
        // Without a GUI application there is no font database to ask (and no
        // layout to spare), so every family counts as missing.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            for (QString family : QFontDatabase::families()) {
                // Families found at more than one foundry are listed as
                // "Name [foundry]"; a file names them without one.
                const qsizetype foundry = family.indexOf(u" [");
                if (foundry > 0 && family.endsWith(u']')) {
                    m_installed.insert(family.left(foundry).toLower());
                }
                m_installed.insert(family.toLower());
            }
        }
    }
    return m_installed.contains(name.toLower());
}

int FontFaces::ShownSize(int halfPoints) {
    const auto it = std::lower_bound(m_sizes.begin(), m_sizes.end(), halfPoints);
    if (it != m_sizes.end() && *it == halfPoints) {
        return halfPoints;
    }
    if (m_sizes.size() < kMaxSizes) {
        m_sizes.insert(it, halfPoints);
        return halfPoints;
    }
    if (it == m_sizes.begin()) {
        return *it;
    }
    if (it == m_sizes.end() || halfPoints - *(it - 1) <= *it - halfPoints) {
        return *(it - 1);
    }
    return *it;
}

}  // namespace tellarc::rtf::detail
