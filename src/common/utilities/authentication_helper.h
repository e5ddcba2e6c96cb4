#pragma once

#include <QObject>
#include <QString>

class QAuthenticator;

// Asking the user for the credentials a server or the proxy demands. Nothing is stored: the
// answer goes straight into the authenticator of the request that asked.
namespace utilities {

struct Credentials
{
    QString user;
    QString password;
};

class ICredentialsRetriever
{
public:
    virtual ~ICredentialsRetriever() = default;
    virtual void setCredentials(const Credentials& credentials) = 0;
};

class CredentialsRetriever : public ICredentialsRetriever
{
public:
    void setCredentials(const Credentials& credentials) override;

    QString user;
    QString password;
};

// Counts the prompts of one download attempt: one for the server, one for the proxy. A second
// request of the same kind (a wrong password, say) gets an empty authenticator and fails.
class AuthenticationHelper : public QObject
{
    Q_OBJECT

public:
    explicit AuthenticationHelper(QObject* parent = nullptr);

    virtual void onProxyAuthenticationRequired(QAuthenticator* authenticator);
    virtual void onAuthenticationRequired(QAuthenticator* authenticator);

signals:
    // Connected directly: the receiver fills `icr` before the emission returns.
    void authNeedLogin(utilities::ICredentialsRetriever* icr);

private:
    void requestCredentials(int& attemptsLeft, QAuthenticator* authenticator);

    int proxyAttemptsLeft = 1;
    int serverAttemptsLeft = 1;
};

} // namespace utilities
