#pragma once

#include <QString>
#include <QStringList>

// A database file that appears whole or not at all: written under a
// temporary name beside its place, readable by its owner alone, synced,
// then given its name. Every failure throws EError naming the path.
class NewFile
{
public:
    // Creates the missing folders of path for the owner alone, then the
    // empty temporary file. Throws EError where path is empty, names a
    // folder, or is longer than orderdesk's database engine opens.
    explicit NewFile(const QString &path);
    // Removes the temporary file unless it was put in place.
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    const QString &temporaryPath() const { return m_temporary; }

    // Gives the file its name, which nothing may hold: a file that appeared
    // there meanwhile is left as it is, and placeAsNew throws while
    // placeIfAbsent returns false.
    void placeAsNew();
    bool placeIfAbsent();
    // Puts the file in place of the one at its name, which stays reachable
    // under a new name beside it, which this call finds and returns.
    QString placeKeepingOriginal();

private:
    void createTemporary();
    void syncFile();
    void syncFolder();

    QString m_path;
    QString m_temporary;
    QStringList m_createdFolders;  // removed again, while empty, unless placed
    bool m_placed = false;
};

// True where something, even a dangling link, is at path.
bool pathTaken(const QString &path);
