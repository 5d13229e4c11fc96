// The network fixture with a certificate authority made for the test and trusted for the test's
// length (SSL_CERT_FILE names its file): what the secure WebSocket tests build on.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "NetEvents.h"
#include "TlsFixtures.h"

namespace tlsfix {

class WssFixture : public netevents::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        caPath = testing::TempDir() + "vantle_wss_ca_" + std::to_string(getpid()) + ".pem";
        ASSERT_TRUE(WritePem(caPath, ca.cert));
        trust = std::make_unique<TrustFile>(caPath);
    }
    void TearDown() override {
        trust.reset();
        std::remove(caPath.c_str());
        NetFixture::TearDown();
    }

    KeyCert ca = Make("Vantle Test CA", {}, nullptr);
    std::string caPath;
    std::unique_ptr<TrustFile> trust;
};

}  // namespace tlsfix
