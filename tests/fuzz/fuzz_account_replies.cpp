// The account server's replies: the signed-in user (a login's answer), the device-group
// members and groups, the address books' shared profiles and tags, and a legacy server's
// whole book. A reply is refused or read; a user read from a reply writes back to the form
// kept locally and reads the same; a book read holds each tag and each peer once, within
// the list cap, and every text shown is cut to its length.
#include "fuzz_support.h"
#include "models/accounts/address_books.h"
#include "models/accounts/kvos.h"
#include "utils/http_service.h"
#include "utils/outside_text.h"

#include <QSet>

#include <exception>

namespace {

template <typename Read> void readOrRefuse(Read &&read)
{
    try {
        read();
    } catch (const std::exception &) {
        // refused
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    for (const QJsonValue &value : fuzz::jsonEvents(data, size)) {
        const QJsonObject reply = value.toObject();
        readOrRefuse([&] {
            const kv::UserPayload user = kv::UserPayload::fromJson(reply);
            const kv::UserPayload kept = kv::UserPayload::fromJson(user.toJson().toObject());
            fuzz::check(kept.name == user.name && kept.status == user.status,
                        "the kept user reads differently");
            fuzz::check(user.name.size() <= kv::kMaxNameLength, "a user name is not cut");
        });
        readOrRefuse([&] {
            const kv::LoginResponse login = kv::LoginResponse::fromJson(reply);
            if (login.user)
                kv::UserPayload::fromJson(login.user->toJson().toObject());
        });
        readOrRefuse([&] { kv::PeerPayload::fromJson(reply).toPeer(); });
        readOrRefuse([&] {
            const kv::DeviceGroupPayload group = kv::DeviceGroupPayload::fromJson(reply);
            group.toGroupCacheJson();
        });
        readOrRefuse([&] { kv::AbProfile::fromJson(reply); });
        readOrRefuse([&] { kv::AbTag::fromJson(reply); });
        readOrRefuse([&] {
            const kv::LegacyAb::Document book = kv::LegacyAb::readDocument(reply);
            fuzz::check(book.tags.size() <= kv::kMaxListItems &&
                            book.peers.size() <= kv::kMaxListItems,
                        "a legacy book holds more than the list cap");
            fuzz::check(QSet<QString>(book.tags.begin(), book.tags.end()).size() ==
                            book.tags.size(),
                        "a legacy book holds a tag twice");
            QSet<QString> ids;
            for (const kv::Peer &peer : book.peers) {
                ids.insert(peer.id);
                fuzz::check(peer.alias.size() <= kv::kMaxNameLength &&
                                peer.hostname.size() <= kv::kMaxNameLength &&
                                peer.note.size() <= kv::kMaxNoteLength,
                            "a peer's text is not cut");
            }
            for (const QString &tag : book.tags)
                fuzz::check(tag.size() <= kv::kMaxNameLength, "a tag is not cut");
            fuzz::check(ids.size() == book.peers.size(), "a legacy book holds a peer twice");
        });
        for (const QJsonValue &os : {reply.value(QStringLiteral("os")), value})
            kv::platformOfOs(os);
    }
    return 0;
}
