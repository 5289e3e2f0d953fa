/*
 * Carries user credentials between three forms: a UserFactory being filled in, a User that can be
 * compared and hashed, and the engine's user_cfg_t profile. A User is built from a factory or a
 * profile, and profileEntry makes the way back, which both registerUserCfg and saveUsers go
 * through. Saving and loading work under the API lock on a temporary server context, while
 * registration adds to the default one. Validity rests on a non-null id alone.
 */
#include "api-user.h"

#include <sstream>
#include <stdexcept>

#include "api-module.h"
#include "api-status.h"
#include "log.h"
#include "mgr_io.h"
#include "server_cb.h"
#include "user_cfg.h"
#include "user_cfg_file.h"

namespace tesk {

namespace {

constexpr const char *PASSWORD_MASK = "********";

// Keeps a missing text apart from an empty one: a null id makes the User not valid, and a null
// password means none.
xstring textOf(const xmlChar *text) {
    return text ? xstring(to_char(text)) : xstring(nullptr);
}

// A missing file name becomes the empty path, which fileText turns back into null, so an unset
// file stays unset on the way through a User.
filesystem::path pathOf(const xmlChar *text) {
    return text ? filesystem::path(to_char(text)) : filesystem::path();
}

// The engine's form of a file: none for the empty path.
const xmlChar *fileText(const filesystem::path &file) {
    return file.empty() ? nullptr : to_xml(file.c_str());
}

// Null stays null, so a dump still tells unset from set. Any other password, an empty one
// included, gives the same mask, which hides its length too.
xstring masked(const xstring &password) {
    return password.isNull() ? password : xstring(PASSWORD_MASK);
}

std::size_t fileHash(const filesystem::path &file) {
    return filesystem::canonical(file, filesystem::current_path()).hash();
}

}  // namespace

UserFactory::UserFactory(const xstring &id, const xstring &username) : mId(id), mUsername(username) {}

UserFactory &UserFactory::password(const xstring &password) {
    mPassword = password;
    return *this;
}

UserFactory &UserFactory::keyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey) {
    mPublicKeyFile = publicKey;
    mPrivateKeyFile = privateKey;
    return *this;
}

UserFactory &UserFactory::sslCertificateFile(const filesystem::path &file) {
    mSslCertificateFile = file;
    return *this;
}

UserFactory &UserFactory::sslKeyFile(const filesystem::path &file) {
    mSslKeyFile = file;
    return *this;
}

UserFactory &UserFactory::sslTrustStoreFile(const filesystem::path &file) {
    mSslTrustStoreFile = file;
    return *this;
}

UserFactory &UserFactory::fallbackOkay(bool okay) {
    mFallbackOkay = okay;
    return *this;
}

std::string UserFactory::dump() const {
    std::ostringstream os;
    os << "UserFactory:\n";
    os << "    ID: " << mId << "\n";
    os << "    Username: " << mUsername << "\n";
    os << "    Password: " << masked(mPassword) << "\n";
    os << "    Public key file: " << mPublicKeyFile.string() << "\n";
    os << "    Private key file: " << mPrivateKeyFile.string() << "\n";
    os << "    FallbackOkay: " << (mFallbackOkay ? "true" : "false") << "\n";
    os << "    SSL certificate file: " << mSslCertificateFile.string() << "\n";
    os << "    SSL key file: " << mSslKeyFile.string() << "\n";
    os << "    SSL trust store file: " << mSslTrustStoreFile.string() << "\n";
    return os.str();
}

// id_ keeps its null default, so this User is not valid; the cached 0 agrees with what hash()
// returns for such a user.
User::User() : hashCached_(true) {}

// Whether there is a password is derived from null alone: an empty text counts as a password and
// leaves noPassword_ false.
User::User(const UserFactory &factory)
    : id_(factory.mId),
      username_(factory.mUsername),
      noPassword_(factory.mPassword.isNull()),
      password_(factory.mPassword),
      publicKeyFile_(factory.mPublicKeyFile),
      privateKeyFile_(factory.mPrivateKeyFile),
      fallbackOkay_(factory.mFallbackOkay),
      sslCertificateFile_(factory.mSslCertificateFile),
      sslKeyFile_(factory.mSslKeyFile),
      sslTrustStoreFile_(factory.mSslTrustStoreFile) {}

// Here noPassword_ is the profile's own flag, not derived from the password text.
User::User(const user_cfg_t &cfg)
    : id_(textOf(cfg.userid)),
      username_(textOf(cfg.user)),
      noPassword_(cfg.no_password),
      password_(textOf(cfg.password)),
      publicKeyFile_(pathOf(cfg.public_key)),
      privateKeyFile_(pathOf(cfg.private_key)),
      fallbackOkay_(cfg.ssl_fallback_ok),
      sslCertificateFile_(pathOf(cfg.ssl_certificate)),
      sslKeyFile_(pathOf(cfg.ssl_key)),
      sslTrustStoreFile_(pathOf(cfg.ssl_trust_store)) {}

// Guards the accessors and setters. compare, hash and profileEntry test isValid() themselves and
// return a result for a user that is not valid.
void User::checkValid() const {
    if (!isValid()) {
        throw StatusFailure("tried to use invalid User", ERR_EMPTY_VALUE);
    }
}

xstring User::id() const {
    checkValid();
    return id_;
}

xstring User::username() const {
    checkValid();
    return username_;
}

xstring User::password() const {
    checkValid();
    return password_;
}

bool User::fallbackOkay() const {
    checkValid();
    return fallbackOkay_;
}

filesystem::path User::publicKeyFile() const {
    checkValid();
    return publicKeyFile_;
}

filesystem::path User::privateKeyFile() const {
    checkValid();
    return privateKeyFile_;
}

filesystem::path User::sslCertificateFile() const {
    checkValid();
    return sslCertificateFile_;
}

filesystem::path User::sslKeyFile() const {
    checkValid();
    return sslKeyFile_;
}

filesystem::path User::sslTrustStoreFile() const {
    checkValid();
    return sslTrustStoreFile_;
}

// Each setter of User must clear hashCached_ with its change, or hash() would go on returning the
// sum of the old fields. None of them changes id_.
User &User::username(const xstring &username) {
    checkValid();
    username_ = username;
    hashCached_ = false;
    return *this;
}

User &User::password(const xstring &password) {
    checkValid();
    password_ = password;
    // Kept in step with the password, because profileEntry hands both to the engine.
    noPassword_ = password.isNull();
    hashCached_ = false;
    return *this;
}

User &User::fallbackOkay(bool okay) {
    checkValid();
    fallbackOkay_ = okay;
    hashCached_ = false;
    return *this;
}

User &User::sslCertificateFile(const filesystem::path &file) {
    checkValid();
    sslCertificateFile_ = file;
    hashCached_ = false;
    return *this;
}

User &User::sslKeyFile(const filesystem::path &file) {
    checkValid();
    sslKeyFile_ = file;
    hashCached_ = false;
    return *this;
}

User &User::sslTrustStoreFile(const filesystem::path &file) {
    checkValid();
    sslTrustStoreFile_ = file;
    hashCached_ = false;
    return *this;
}

User &User::publicPrivateKeyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey) {
    // A public key "k.pub" with an empty private key gives false != true and throws, before either
    // member is changed.
    if (publicKey.empty() != privateKey.empty()) {
        throw std::runtime_error(
            "User::publicPrivateKeyFiles: both parameters must be empty, or both must be non-empty");
    }
    checkValid();
    publicKeyFile_ = publicKey;
    privateKeyFile_ = privateKey;
    hashCached_ = false;
    return *this;
}

int User::compare(const User &other) const {
    if (!isValid() || !other.isValid()) {
        // Valid counts as 1 and not valid as 0: valid against not valid gives 1 - 0 = 1, the
        // reverse gives -1, and two that are not valid are equal.
        return static_cast<int>(isValid()) - static_cast<int>(other.isValid());
    }
    // The pairs hold pointers, so no field is copied for the comparison. The first field that
    // differs decides, so the sequence of these blocks is the sort order.
    for (const auto &[mine, theirs] : {std::pair(&id_, &other.id_), std::pair(&username_, &other.username_),
                                       std::pair(&password_, &other.password_)}) {
        if (const int c = mine->compare(*theirs); c != 0) {
            return c;
        }
    }
    for (const auto &[mine, theirs] : {std::pair(&publicKeyFile_, &other.publicKeyFile_),
                                       std::pair(&privateKeyFile_, &other.privateKeyFile_)}) {
        if (const int c = mine->compare(*theirs); c != 0) {
            return c;
        }
    }
    if (fallbackOkay_ != other.fallbackOkay_) {
        return fallbackOkay_ ? 1 : -1;
    }
    for (const auto &[mine, theirs] : {std::pair(&sslCertificateFile_, &other.sslCertificateFile_),
                                       std::pair(&sslKeyFile_, &other.sslKeyFile_),
                                       std::pair(&sslTrustStoreFile_, &other.sslTrustStoreFile_)}) {
        if (const int c = mine->compare(*theirs); c != 0) {
            return c;
        }
    }
    return 0;
}

std::size_t User::hash() const {
    if (!isValid()) {
        return 0;
    }
    if (!hashCached_) {
        // A plain sum does not tell which field a text came from: exchanging user name and
        // password gives the same hash, so equal hashes still need compare().
        hash_ = id_.hash() + username_.hash() + password_.hash() + (fallbackOkay_ ? 1 : 0) +
                fileHash(publicKeyFile_) + fileHash(privateKeyFile_) + fileHash(sslCertificateFile_) +
                fileHash(sslKeyFile_) + fileHash(sslTrustStoreFile_);
        hashCached_ = true;
    }
    return hash_;
}

user_cfg_t *User::profileEntry() const {
    // A null or empty user name ends here too, so saveUsers leaves such a user out without an
    // error and registerUserCfg returns false.
    if (!isValid() || username_.isNull() || id_.empty() || username_.empty()) {
        return nullptr;
    }
    status_t res = NO_ERR;
    user_cfg_t *cfg = make_user_cfg(to_xml(id_.c_str()), to_xml(username_.c_str()), noPassword_,
                                    to_xml(password_.c_str()), fileText(publicKeyFile_),
                                    fileText(privateKeyFile_), fallbackOkay_, fileText(sslCertificateFile_),
                                    fileText(sslKeyFile_), fileText(sslTrustStoreFile_), nullptr, &res);
    if (!cfg) {
        throw StatusFailure("failed to create internal User object", res);
    }
    return cfg;
}

bool User::registerUserCfg() const {
    try {
        server_cb_t *server_cb = get_default_server_cb();
        user_cfg_t *cfg = server_cb ? profileEntry() : nullptr;
        if (!cfg) {
            return false;
        }
        cfg->internal = TRUE;
        const status_t res = add_user_cfg(server_cb, cfg);
        if (res == NO_ERR) {
            log_debug("\nAdded new user-cfg entry for name '%s'", id_.c_str());
            return true;
        }
        // The context owns the entry only after NO_ERR; on any other status, a duplicate included,
        // it still belongs to this method.
        free_user_cfg(cfg);
        if (res == ERR_DUPLICATE_ENTRY) {
            log_info("\nUsing existing user-cfg entry for name '%s'", id_.c_str());
            return true;
        }
        log_error("\nError: cannot add user-cfg entry for name '%s' (%s)", id_.c_str(), status_text(res));
        return false;
    } catch (...) {
        // A StatusFailure from profileEntry ends here as well, so the caller sees a plain false.
        return false;
    }
}

void User::saveUsers(const filesystem::path &file, const std::map<xstring, User> &users) {
    // With no users the file is not touched at all, rather than written without entries.
    if (users.empty()) {
        return;
    }
    // Taken before the temporary context is made and held to the end of the method; locals are
    // destroyed in reverse order, so the context is let go while the lock is still held.
    auto lock = api_lock();
    const std::shared_ptr<server_cb_t> server_cb = tempServerCb();
    for (const auto &[id, user] : users) {
        if (!user.isValid()) {
            continue;
        }
        user_cfg_t *cfg = user.profileEntry();
        // A refused entry is freed and skipped, and the remaining users are still saved.
        if (cfg && add_user_cfg(server_cb.get(), cfg) != NO_ERR) {
            free_user_cfg(cfg);
        }
    }
    // 2002: the engine's default file was changed by another program and is left to it.
    if (const status_t res = save_users(server_cb.get(), to_xml(file.c_str()));
        res != NO_ERR && res != INFO_OPERATION_CANCELED) {
        throw StatusFailure("internal save_users failed", res);
    }
}

void User::saveUser(const filesystem::path &file, const User &user) {
    // Checked here because saveUsers would pass over a user that is not valid without an error.
    user.checkValid();
    saveUsers(file, {{user.id_, user}});
}

std::map<xstring, User> User::loadUsers(const filesystem::path &file) {
    auto lock = api_lock();
    const std::shared_ptr<server_cb_t> server_cb = tempServerCb();
    if (const status_t res = load_users(server_cb.get(), to_xml(file.c_str()), TRUE); res != NO_ERR) {
        throw StatusFailure("internal load_users failed", res);
    }
    std::map<xstring, User> users;
    for (user_cfg_t *cfg = first_user_cfg(server_cb.get()); cfg; cfg = next_user_cfg(cfg)) {
        // emplace keeps the first entry of an id; a later one with the same id would be dropped.
        users.emplace(xstring(to_char(cfg->userid)), User(*cfg));
    }
    return users;
}

}  // namespace tesk
