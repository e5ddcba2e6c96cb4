/*
 * Records that hold a downloader's connections, one record per kind of sender: a reply's six
 * signals, a manager's two authentication signals, and the login helper's one. None of them can be
 * copied, so each set of connections has one owner, and each destructor cuts the connections its
 * record holds. The downloader keeps one record for its data reply and one for its HEAD reply, and
 * resets a record to cut that reply's signals before it drops the reply.
 */
#pragma once

#include <QMetaObject>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

namespace utilities {
class AuthenticationHelper;
} // namespace utilities

// The downloader is no Qt object: it holds its connections in these records, and destroying a
// record cuts all of its connections.
namespace download {
namespace detail {

struct ReplySignalCatcher
{
    explicit ReplySignalCatcher(QNetworkReply* sender) : sender(sender) {}
    ~ReplySignalCatcher() { disconnectAll(); }
    ReplySignalCatcher(const ReplySignalCatcher&) = delete;
    ReplySignalCatcher& operator=(const ReplySignalCatcher&) = delete;

    // Disconnecting a connection that was never made, or one already cut, does nothing, so calling
    // this before the destructor does no harm.
    void disconnectAll()
    {
        QObject::disconnect(downloadProgress);
        QObject::disconnect(finished);
        QObject::disconnect(readyRead);
        QObject::disconnect(error);
        QObject::disconnect(metaDataChanged);
        QObject::disconnect(sslErrors);
    }

    QNetworkReply* sender;
    QMetaObject::Connection downloadProgress;
    QMetaObject::Connection finished;
    QMetaObject::Connection readyRead;
    QMetaObject::Connection error;
    QMetaObject::Connection metaDataChanged;
    QMetaObject::Connection sslErrors;
};

struct NamSignalCatcher
{
    NamSignalCatcher() = default;
    ~NamSignalCatcher() { disconnectAll(); }
    NamSignalCatcher(const NamSignalCatcher&) = delete;
    NamSignalCatcher& operator=(const NamSignalCatcher&) = delete;

    void disconnectAll()
    {
        QObject::disconnect(authenticationRequired);
        QObject::disconnect(proxyAuthenticationRequired);
        // With sender cleared, the next reply from any manager, including this same one, makes the
        // downloader connect anew.
        sender = nullptr;
    }

    // The downloader compares this with the manager of each new reply and connects only when the
    // two differ.
    QNetworkAccessManager* sender = nullptr;
    QMetaObject::Connection authenticationRequired;
    QMetaObject::Connection proxyAuthenticationRequired;
};

struct AuthNeedLoginCatcher
{
    explicit AuthNeedLoginCatcher(utilities::AuthenticationHelper* sender) : sender(sender) {}
    ~AuthNeedLoginCatcher();
    AuthNeedLoginCatcher(const AuthNeedLoginCatcher&) = delete;
    AuthNeedLoginCatcher& operator=(const AuthNeedLoginCatcher&) = delete;

    utilities::AuthenticationHelper* sender;
    QMetaObject::Connection on_authNeedLogin_signal_;
};

} // namespace detail
} // namespace download
