#pragma once

#include <QObject>
#include <QString>

#include <utility>

class QAuthenticator;

// Asking the user for the credentials a server or the proxy demands. Nothing is stored: the
// answer goes straight into the authenticator of the request that asked.
namespace utilities {

struct Credentials
{
    QString user;
    QString password;
};

// Who asks, so that the user knows where the password goes.
struct CredentialsRequest
{
    QString host;  // the server's, or the proxy's
    QString realm; // the name the server gives the protected area; its own text
    bool proxy = false;
};

class ICredentialsRetriever
{
public:
    virtual ~ICredentialsRetriever() = default;
    virtual void setCredentials(const Credentials& credentials) = 0;
    // Empty where not known.
    virtual CredentialsRequest request() const { return {}; }
};

class CredentialsRetriever : public ICredentialsRetriever
{
public:
    CredentialsRetriever() = default;
    explicit CredentialsRetriever(CredentialsRequest asking) : m_request(std::move(asking)) {}

    void setCredentials(const Credentials& credentials) override;
    CredentialsRequest request() const override { return m_request; }

    QString user;
    QString password;

private:
    CredentialsRequest m_request;
};

// Counts the prompts of one download attempt: one for the server, one for the proxy. A second
// request of the same kind (a wrong password, say) gets an empty authenticator and fails.
class AuthenticationHelper : public QObject
{
    Q_OBJECT

public:
    explicit AuthenticationHelper(QObject* parent = nullptr);

    // `host`: the proxy's or the server's, shown in the prompt.
    virtual void onProxyAuthenticationRequired(QAuthenticator* authenticator,
                                               const QString& host = QString());
    virtual void onAuthenticationRequired(QAuthenticator* authenticator,
                                          const QString& host = QString());

signals:
    // Connected directly: the receiver fills `icr` before the emission returns.
    void authNeedLogin(utilities::ICredentialsRetriever* icr);

private:
    void requestCredentials(int& attemptsLeft, QAuthenticator* authenticator,
                            CredentialsRequest asking);

    int proxyAttemptsLeft = 1;
    int serverAttemptsLeft = 1;
};

} // namespace utilities
