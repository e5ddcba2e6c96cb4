/*
 * Starts real server programs for tests and writes the configuration each one needs.
 * ExternalServer::start finds the executable and picks a free port. It then asks the subclass for
 * arguments, which also writes files into the temporary folder, launches the process and polls the
 * port until it accepts connections. The destructor stops the process. NginxServer, SocksProxy and
 * OpenTracker only name their program and build their arguments; an empty argument list from them
 * ends the start with false.
 */
#include "support/externalserver.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace dravik_test {
namespace {

// Listening on port 0 makes the system pick a free port, which is released when probe goes out of
// scope. Another process can take it before the server binds, which the retry loop in start
// covers.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

ExternalServer::~ExternalServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool ExternalServer::start()
{
    const QString executable = QStandardPaths::findExecutable(program(), {"/usr/sbin", "/usr/bin"});
    if (executable.isEmpty()) {
        m_error = program() + " is not installed (scripts/install-deps.sh)";
        return false;
    }
    // Up to five tries, each on a newly chosen port; after the last failed one, m_error holds that
    // run's output.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        const QStringList args = arguments(m_port);
        if (args.isEmpty()) {
            return false; // m_error says why
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(executable, args);
        if (!m_process.waitForStarted(5000)) {
            m_error = m_process.errorString();
            return false;
        }
        if (waitUntilListening()) {
            return true;
        }
        m_process.kill();
        m_process.waitForFinished(5000);
        // Read after the process has finished, so with merged channels everything it printed
        // before failing is there.
        m_error = QString::fromLocal8Bit(m_process.readAll());
    }
    return false;
}

bool ExternalServer::waitUntilListening()
{
    // At most 100 rounds of a connect lasting up to 100 ms plus a 50 ms wait, about 15 s in all.
    // The loop ends early once the process is no longer running.
    for (int i = 0; i < 100 && m_process.state() == QProcess::Running; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(100)) {
            return true;
        }
        m_process.waitForFinished(50); // returns at once when it has exited
    }
    return false;
}

NginxServer::NginxServer(const QString& documentRoot, const Options& options)
    : m_documentRoot(documentRoot), m_options(options)
{}

QUrl NginxServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_options.tls ? "https" : "http")
                    .arg(port())
                    .arg(path));
}

QString NginxServer::certificatePath() const
{
    return folder() + "/cert.pem";
}

QString NginxServer::program() const
{
    return QStringLiteral("nginx");
}

QStringList NginxServer::arguments(quint16 port)
{
    const QString prefix = folder();
    QDir().mkpath(prefix + "/temp");
    // The certificate is made only when missing, so a retried start reuses it. If openssl fails or
    // runs longer than 60 s, this returns empty arguments and start gives up.
    if (m_options.tls && !QFile::exists(certificatePath())) {
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       prefix + "/key.pem", "-out", certificatePath()});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            return {};
        }
    }
    // Each line has the form user:{PLAIN}password, the plain-text form nginx accepts in a Basic
    // authentication file.
    writeText(prefix + "/htpasswd", m_options.user + ":{PLAIN}" + m_options.password + "\n");
    QByteArray redirects;
    // Builds a chain in which /redirect/1 points to /files/data.bin and /redirect/N points to
    // /redirect/N-1. Odd steps answer 302 and even steps 301, so /redirect/3 goes to 2, then 1,
    // then data.bin.
    for (int i = 1; i <= 12; ++i) {
        const QByteArray next =
            i == 1 ? "/files/data.bin" : "/redirect/" + QByteArray::number(i - 1);
        redirects += "        location = /redirect/" + QByteArray::number(i) + " { return " +
                     (i % 2 ? "302 " : "301 ") + next + "; }\n";
    }
    const QByteArray p = QFile::encodeName(prefix);
    // With "daemon off" and "master_process off", nginx stays in the foreground as the very
    // process QProcess started, so stopping that process stops the server. Every pid, log and
    // temporary path lies inside the prefix.
    QByteArray config =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid " +
        p + "/nginx.pid;\nerror_log " + p +
        "/error.log warn;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "    access_log " +
        p +
        "/access.log;\n"
        "    client_body_temp_path " +
        p +
        "/temp/body;\n"
        "    proxy_temp_path " +
        p +
        "/temp/proxy;\n"
        "    fastcgi_temp_path " +
        p +
        "/temp/fastcgi;\n"
        "    uwsgi_temp_path " +
        p +
        "/temp/uwsgi;\n"
        "    scgi_temp_path " +
        p +
        "/temp/scgi;\n"
        "    types { application/octet-stream bin; text/plain txt; text/html html; }\n"
        "    default_type application/octet-stream;\n"
        "    sendfile on;\n"
        "    server {\n"
        "        listen 127.0.0.1:" +
        QByteArray::number(port) + (m_options.tls ? " ssl" : "") + ";\n";
    if (m_options.tls) {
        config += "        ssl_certificate " + QFile::encodeName(certificatePath()) +
                  ";\n"
                  "        ssl_certificate_key " +
                  p + "/key.pem;\n";
    }
    config += "        root " + QFile::encodeName(m_documentRoot) +
              ";\n"
              "        location /private/ {\n"
              "            auth_basic \"test\";\n"
              "            auth_basic_user_file " +
              p +
              "/htpasswd;\n"
              "        }\n" +
              redirects +
              "    }\n"
              "}\n";
    writeText(prefix + "/nginx.conf", config);
    // -p sets the prefix, -c the configuration, and -e the error log nginx uses before it has read
    // the configuration.
    return {"-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"};
}

QString SocksProxy::program() const
{
    return QStringLiteral("microsocks");
}

QStringList SocksProxy::arguments(quint16 port)
{
    QStringList args{"-i", "127.0.0.1", "-p", QString::number(port)};
    if (!m_user.isEmpty()) {
        args << "-u" << m_user << "-P" << m_password;
    }
    return args;
}

QString OpenTracker::announceUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/announce").arg(port());
}

QString OpenTracker::program() const
{
    return QStringLiteral("opentracker");
}

QStringList OpenTracker::arguments(quint16 port)
{
    // The whitelist's path is read inside the chroot, by the unprivileged user opentracker
    // becomes when started as root.
    const QString root = folder();
    // Mode 0705 gives the owner full rights and lets others read and enter the folder; the group
    // gets nothing.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    writeText(root + "/whitelist.txt", m_infoHashes.join('\n').toLatin1() + '\n');
    writeText(root + "/opentracker.conf",
              "tracker.rootdir " + QFile::encodeName(root) + "\naccess.whitelist /whitelist.txt\n");
    const QString p = QString::number(port);
    // The same port is passed as -p and -P, the TCP and the UDP port.
    return {"-i", "127.0.0.1", "-p", p, "-P", p, "-f", root + "/opentracker.conf"};
}

} // namespace dravik_test
