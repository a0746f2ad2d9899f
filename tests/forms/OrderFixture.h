#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <functional>

class TForm;

// A small order database at the place the program looks for it, under a
// private data home. Orders 10248 (3 details), 10249 (2), 10250 (none).
class OrderFixture
{
public:
    OrderFixture();
    ~OrderFixture();

    QString path() const { return m_path; }
    bool valid() const { return m_ok; }

    // Reads the file through a connection of its own.
    QVariant scalar(const QString &sql) const;
    int count(const QString &sql) const { return scalar(sql).toInt(); }
    void exec(const QString &sql) const;
    // Every row of both tables as text, to compare before and after.
    QString dump() const;

private:
    QSqlDatabase database() const;

    QTemporaryDir m_home;
    QString m_path;
    QString m_connectionName;
    bool m_ok = false;
};

// Closes a window as soon as it is shown modally, counting how often.
class ModalCloser
{
public:
    explicit ModalCloser(TForm *form, std::function<void()> whileShown = {});
    int shown = 0;

private:
    TForm *m_form;
    std::function<void()> m_whileShown;
    QTimer m_timer;
    bool m_wasVisible = false;
};
