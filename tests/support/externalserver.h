#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

namespace dravik_test {

// A real server program started by a test on 127.0.0.1 and stopped with it. Its port is chosen
// free just before the start; should another process take it first, the start is retried.
class ExternalServer
{
public:
    virtual ~ExternalServer();

    // False (see error()) when the program is missing or does not come up.
    bool start();
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString folder() const { return m_folder.path(); }

protected:
    // The program and its arguments for a start on `port`.
    virtual QString program() const = 0;
    virtual QStringList arguments(quint16 port) = 0;

private:
    bool waitUntilListening();

    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// nginx with its own prefix, configuration, pid and temporary folders, serving `documentRoot`.
// "/private/" asks for Basic authentication; "/redirect/N" leads in N steps to "/files/data.bin".
class NginxServer : public ExternalServer
{
public:
    struct Options
    {
        bool tls = false;
        QByteArray user = "alice";
        QByteArray password = "n9inx-pw";
    };

    explicit NginxServer(const QString& documentRoot, const Options& options);
    explicit NginxServer(const QString& documentRoot) : NginxServer(documentRoot, Options()) {}

    QUrl url(const QString& path) const;
    // The self-signed certificate of a TLS server (made at start with openssl).
    QString certificatePath() const;

protected:
    QString program() const override;
    QStringList arguments(quint16 port) override;

private:
    QString m_documentRoot;
    Options m_options;
};

// microsocks, optionally with a user name and password.
class SocksProxy : public ExternalServer
{
public:
    SocksProxy(const QString& user = QString(), const QString& password = QString())
        : m_user(user), m_password(password)
    {}

protected:
    QString program() const override;
    QStringList arguments(quint16 port) override;

private:
    QString m_user;
    QString m_password;
};

// opentracker serving only the whitelisted info-hashes (40 hexadecimal digits each), chrooted
// into its own folder, over HTTP on 127.0.0.1.
class OpenTracker : public ExternalServer
{
public:
    explicit OpenTracker(const QStringList& infoHashes) : m_infoHashes(infoHashes) {}

    QString announceUrl() const;

protected:
    QString program() const override;
    QStringList arguments(quint16 port) override;

private:
    QStringList m_infoHashes;
};

} // namespace dravik_test
