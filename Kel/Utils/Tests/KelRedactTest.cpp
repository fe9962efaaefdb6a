/*
 * Checks that the redactor replaces secret values in XML, header blocks and key=value text with
 * *** and leaves the text around them as it was. A table of inputs and expected outputs runs
 * through one helper, which appends the redacted form to an empty string and copies it out. A
 * second test asks the name rule directly, with names that count as secret and near misses that do
 * not.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelRedact.h"

namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT needs a void function. The text is copied
// before KelStringDestruct, since the C string is read through out.
std::string Redact(const std::string &text) {
    KelTestAllocator alloc;
    KelString out;
    EXPECT_NE(KelStringConstructDefault(&out, alloc.Get()), nullptr);
    EXPECT_TRUE(KelRedactAppend(&out, text.data(), text.size()));
    std::string result(KelStringGetCStr(&out), out.length);
    KelStringDestruct(&out);
    return result;
}

TEST(KelRedact, MasksSecretValuesAndKeepsEverythingElse) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // SOAP elements, with and without a namespace prefix and attributes
        {"<s:Body><ns:Password>hunter2</ns:Password><ns:User>ann</ns:User></s:Body>",
         "<s:Body><ns:Password>***</ns:Password><ns:User>ann</ns:User></s:Body>"},
        {"<conferencePin type=\"x\">1234</conferencePin>", "<conferencePin type=\"x\">***</conferencePin>"},
        {"<AuthToken>abc.def</AuthToken><Pak>k</Pak>", "<AuthToken>***</AuthToken><Pak>***</Pak>"},
        {"<KCAP20:ChallengeResponse>6a0f</KCAP20:ChallengeResponse><Challenge>kel-default</Challenge>",
         "<KCAP20:ChallengeResponse>***</KCAP20:ChallengeResponse><Challenge>kel-default</Challenge>"},
        {"<keyPassphrase>open sesame</keyPassphrase>", "<keyPassphrase>***</keyPassphrase>"},
        {"<Password/><Password></Password>", "<Password/><Password></Password>"},  // nothing to hide
        {"<Ping>5</Ping><Mapping>a</Mapping>", "<Ping>5</Ping><Mapping>a</Mapping>"},
        // attributes
        {"<login user=\"ann\" password='pw 1'/>", "<login user=\"ann\" password='***'/>"},
        // header blocks
        {"Host: a\r\nProxy-Authorization: NTLM TlRMTVNTUAAB\r\nCookie: s=1; t=2\r\n\r\n",
         "Host: a\r\nProxy-Authorization: ***\r\nCookie: ***\r\n\r\n"},
        {"set-cookie:id=9\nAuthorization: Basic dTpw", "set-cookie:***\nAuthorization: ***"},
        // key=value lists
        {"UserPass=ann:pw&pin=12 token=t;x=1", "UserPass=***&pin=*** token=***;x=1"},
        {"note: the password is 'a'", "note: the password is 'a'"},  // prose is not a header
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Redact(c.in), c.out) << c.in;
    }
}

TEST(KelRedact, SecretNamesByTheirEnding) {
    // Matching ignores case and a namespace prefix, and looks at how the name ends, so "newPasswd"
    // counts.
    for (const char *name : {"Password", "ns:password", "newPasswd", "PAK", "ns2:pak2", "accessToken", "PIN", "Set-Cookie",
                             "UserPass", "Proxy-Authorization", "ChallengeResponse", "Passphrase"}) {
        EXPECT_TRUE(KelRedactIsSecretName(name, std::char_traits<char>::length(name))) << name;
    }
    // "Pinned" and "Tokens" go on after the secret word, and "ns:" has nothing behind its prefix.
    for (const char *name : {"User", "Ping", "Pinned", "Tokens", "Host", "pak3", "Challenge", "ns:", ""}) {
        EXPECT_FALSE(KelRedactIsSecretName(name, std::char_traits<char>::length(name))) << name;
    }
}

}  // namespace
