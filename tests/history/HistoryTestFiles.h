// Writing the logs the History's tests read: whole files, and bytes added at
// the end as a program writing a log adds them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace historytest {

inline void Write(const QString& strPath, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QFile file(strPath);
    ASSERT_TRUE(file.open(mode)) << strPath.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}
inline void WriteFile(const QString& strPath, const QByteArray& bytes) {
    Write(strPath, bytes, QIODevice::WriteOnly | QIODevice::Truncate);
}
inline void AppendFile(const QString& strPath, const QByteArray& bytes) {
    Write(strPath, bytes, QIODevice::WriteOnly | QIODevice::Append);
}

}  // namespace historytest
