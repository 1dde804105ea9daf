#pragma once

#include "platform/http/urlsession.h"
#include "tests/support/httpstestserver.h"
#include "tests/support/testcertificateauthority.h"

#include <gtest/gtest.h>

#include <chrono>

// Tests against a fresh HTTPS server on loopback. The certificate authority and the server's
// identity are made once per suite (openssl is slow); clients trust the authority through
// trustingSession() only, never through the machine's trust store.
class HttpsServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        authority = new TestCertificateAuthority;
        identity = new TestIdentity(authority->issue());
    }
    static void TearDownTestSuite()
    {
        delete identity;
        delete authority;
        identity = nullptr;
        authority = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(server.listen()); }

    static UrlSession trustingSession(std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(2))
    {
        return UrlSession().addCaCertificates(authority->certificate().toPem()).setInactivityTimeout(inactivityTimeout);
    }

    static inline TestCertificateAuthority *authority = nullptr;
    static inline TestIdentity *identity = nullptr;
    HttpsTestServer server{*identity};
};
