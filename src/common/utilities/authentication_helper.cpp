/*
 * Fills in the login of a request that a server or proxy refused, by asking whatever is connected
 * to authNeedLogin. Proxy and server prompts have separate counters, so each kind is asked once
 * per helper.
 */
#include "common/utilities/authentication_helper.h"

#include "common/utilities/assert.h"

#include <QAuthenticator>

namespace utilities {

void CredentialsRetriever::setCredentials(const Credentials& credentials)
{
    user = credentials.user;
    password = credentials.password;
}

AuthenticationHelper::AuthenticationHelper(QObject* parent) : QObject(parent) {}

void AuthenticationHelper::onProxyAuthenticationRequired(QAuthenticator* authenticator,
                                                         const QString& host)
{
    requestCredentials(proxyAttemptsLeft, authenticator, {host, QString(), true});
}

void AuthenticationHelper::onAuthenticationRequired(QAuthenticator* authenticator,
                                                    const QString& host)
{
    requestCredentials(serverAttemptsLeft, authenticator, {host, QString(), false});
}

void AuthenticationHelper::requestCredentials(int& attemptsLeft, QAuthenticator* authenticator,
                                              CredentialsRequest asking)
{
    // With no attempts left the authenticator is left untouched, and the request goes on without
    // credentials.
    if (attemptsLeft <= 0) {
        return;
    }
    DRAVIK_ASSERT(authenticator);
    // Counted before the prompt, so a re-entrant request during the emission finds the counter
    // already used.
    --attemptsLeft;
    asking.realm = authenticator->realm();
    CredentialsRetriever retriever(std::move(asking));
    // The retriever lives on this stack frame, so the receiver has to fill it before the emission
    // returns.
    emit authNeedLogin(&retriever);
    authenticator->setUser(retriever.user);
    authenticator->setPassword(retriever.password);
}

} // namespace utilities
