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

void AuthenticationHelper::onProxyAuthenticationRequired(QAuthenticator* authenticator)
{
    requestCredentials(proxyAttemptsLeft, authenticator);
}

void AuthenticationHelper::onAuthenticationRequired(QAuthenticator* authenticator)
{
    requestCredentials(serverAttemptsLeft, authenticator);
}

void AuthenticationHelper::requestCredentials(int& attemptsLeft, QAuthenticator* authenticator)
{
    if (attemptsLeft <= 0) {
        return;
    }
    DRAVIK_ASSERT(authenticator);
    --attemptsLeft;
    CredentialsRetriever retriever;
    emit authNeedLogin(&retriever);
    authenticator->setUser(retriever.user);
    authenticator->setPassword(retriever.password);
}

} // namespace utilities
