#pragma once

#include <QString>

// The parts of an OLE-DB style connection string this program understands.
struct ConnectionStringParts
{
    QString provider;
    QString dataSource;
    bool persistSecurityInfo = false;
};

// Parses "Key=Value;Key=Value"; keys are case-insensitive, values may be quoted.
// Throws EDatabaseError on a malformed string.
ConnectionStringParts parseConnectionString(const QString &text);

// Maps a data source to a file of this machine: "X:\dir\file" becomes
// <data home>/orderdesk/drive_x/dir/file, a POSIX path stays as it is.
// Throws EDatabaseError for a drive path whose ".." leads out of drive_x.
QString resolveDataSourcePath(const QString &dataSource);
