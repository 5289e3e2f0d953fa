#pragma once
// Users: the credentials used on a device (profile id, login name, password, SSH key files,
// TLS client files), built through UserFactory, compared, hashed, kept in maps by id, saved to
// and loaded from the engine's saved-users file, and added to the engine's default context for
// Call Home. A password is never shown: dumps print it as a mask.

#include <cstdint>
#include <map>
#include <string>

#include "api-filesystem.h"
#include "api-string.h"

struct user_cfg_t;

namespace tesk {

// The builder of a User. The fallback from TLS to plain TCP is off unless it is asked for:
// it sends the session, password included, in clear.
class UserFactory {
public:
    UserFactory(const xstring &id, const xstring &username);

    UserFactory &password(const xstring &password);
    UserFactory &keyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey);
    UserFactory &sslCertificateFile(const filesystem::path &file);
    UserFactory &sslKeyFile(const filesystem::path &file);
    UserFactory &sslTrustStoreFile(const filesystem::path &file);
    UserFactory &fallbackOkay(bool okay);

    // "UserFactory:" and one indented line per field; a set password as eight asterisks.
    std::string dump() const;

    xstring mId;
    xstring mUsername;
    xstring mPassword{nullptr};
    filesystem::path mPublicKeyFile;
    filesystem::path mPrivateKeyFile;
    bool mFallbackOkay = false;
    filesystem::path mSslCertificateFile;
    filesystem::path mSslKeyFile;
    filesystem::path mSslTrustStoreFile;
};

// A user. One without an id is not valid: its accessors and setters throw StatusFailure
// "tried to use invalid User" (235).
class User {
public:
    User();
    explicit User(const UserFactory &factory);
    explicit User(const user_cfg_t &cfg);

    bool isValid() const { return !id_.isNull(); }
    void checkValid() const;

    xstring id() const;
    xstring username() const;
    xstring password() const;
    bool fallbackOkay() const;
    filesystem::path publicKeyFile() const;
    filesystem::path privateKeyFile() const;
    filesystem::path sslCertificateFile() const;
    filesystem::path sslKeyFile() const;
    filesystem::path sslTrustStoreFile() const;

    User &username(const xstring &username);
    // A null password means none.
    User &password(const xstring &password);
    User &fallbackOkay(bool okay);
    User &sslCertificateFile(const filesystem::path &file);
    User &sslKeyFile(const filesystem::path &file);
    User &sslTrustStoreFile(const filesystem::path &file);
    // Both empty or both set; one empty and the other not throws std::runtime_error before the
    // validity check.
    User &publicPrivateKeyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey);

    // Not valid before valid; then id, user name, password, key files, FallbackOkay (false
    // first), certificate, key and trust store files.
    int compare(const User &other) const;
    friend bool operator==(const User &a, const User &b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const User &a, const User &b) { return a.compare(b) <=> 0; }
    std::size_t hash() const;

    // A new engine profile of this user (freed with free_user_cfg); null for a user that is
    // not valid or has no id or user name text. The engine refusing it throws "failed to
    // create internal User object" with the engine's status.
    user_cfg_t *profileEntry() const;
    // Adds this user to the default context's users as an entry that is never saved; an
    // existing entry of that id is kept. False when nothing could be added.
    bool registerUserCfg() const;

    // The engine's saved-users file: as Device::saveDevices and loadDevices, with the texts
    // "internal save_users failed" and "internal load_users failed". The file is written
    // readable by its owner only.
    static void saveUsers(const filesystem::path &file, const std::map<xstring, User> &users);
    static void saveUser(const filesystem::path &file, const User &user);
    static std::map<xstring, User> loadUsers(const filesystem::path &file);

private:
    xstring id_{nullptr};
    xstring username_;
    bool noPassword_ = false;
    xstring password_{nullptr};
    filesystem::path publicKeyFile_;
    filesystem::path privateKeyFile_;
    bool fallbackOkay_ = false;
    filesystem::path sslCertificateFile_;
    filesystem::path sslKeyFile_;
    filesystem::path sslTrustStoreFile_;
    mutable bool hashCached_ = false;
    mutable std::size_t hash_ = 0;
};

}  // namespace tesk
