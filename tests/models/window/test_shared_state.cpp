// The window's shared registry and the per-peer states kept in it.
#include "models/session/shared_state.h"

#include <QTest>

using namespace kv;

// Exercises a registry that keeps shared values by type and tag, and the state classes that store
// per-peer values in it under tags built from the peer id. Each test builds its own registry, so
// nothing carries over between tests. The first two call the registry directly; the later ones
// mostly go through the state classes, where init creates an entry and find gives access to it, so
// an assignment shows up in the next find.
class TestSharedState : public QObject {
    Q_OBJECT

private slots:
    void registryByTypeAndTag()
    {
        SharedRegistry registry;
        registry.put(std::make_shared<QString>("a"), QStringLiteral("x"));
        // Type and tag together form the key, so this int sits beside the string under "x" instead
        // of replacing it.
        registry.put(std::make_shared<int>(1), QStringLiteral("x"));
        QCOMPARE(registry.get<QString>(QStringLiteral("x")), QStringLiteral("a"));
        QCOMPARE(registry.get<int>(QStringLiteral("x")), 1);
        QCOMPARE(registry.find<QString>(QStringLiteral("y")), nullptr);
        // For a missing entry find gives null, while get throws.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, registry.get<QString>(QStringLiteral("y")));
        QVERIFY(registry.remove<QString>(QStringLiteral("x")));
        QVERIFY(!registry.isRegistered<QString>(QStringLiteral("x")));
        QVERIFY(registry.isRegistered<int>(QStringLiteral("x")));
    }

    void permanentEntriesStay()
    {
        SharedRegistry registry;
        registry.put(std::make_shared<QString>("global"), {}, true);
        // The occupied permanent slot wins: put returns the stored "global", not the value just
        // offered.
        QCOMPARE(registry.put(std::make_shared<QString>("other")), QStringLiteral("global"));
        QVERIFY(!registry.remove<QString>());
        QCOMPARE(registry.get<QString>(), QStringLiteral("global"));
    }

    // A second init resets every state but the privacy-mode text; one value per class.
    void initTwiceResets()
    {
        SharedRegistry registry;
        const QString peer = QStringLiteral("123456789");
        initSharedStates(registry, peer);
        const std::size_t count = registry.size();
        // The count is for one peer, so a state added to initSharedStates changes this number.
        QCOMPARE(count, std::size_t(10));
        KeyboardEnabledState::find(registry, peer) = false;
        CurrentDisplayState::find(registry, peer) = 2;
        PrivacyModeState::find(registry, peer) = QStringLiteral("privacy_mode_impl_mag");
        FingerprintState::find(registry, peer) = QStringLiteral("ab:cd");
        PeerBoolOption::find(registry, peer, QStringLiteral("zoom-cursor")) = true;
        initSharedStates(registry, peer);
        QCOMPARE(registry.size(), count);
        QCOMPARE(KeyboardEnabledState::find(registry, peer).value(), true);
        QCOMPARE(CurrentDisplayState::find(registry, peer).value(), 0);
        QCOMPARE(FingerprintState::find(registry, peer).value(), QString());
        QCOMPARE(PeerBoolOption::find(registry, peer, QStringLiteral("zoom-cursor")).value(),
                 false);
        QCOMPARE(PrivacyModeState::find(registry, peer).value(),
                 QStringLiteral("privacy_mode_impl_mag"));
        // Reaching zero shows that removal covers every entry init made, the privacy-mode text
        // included.
        removeSharedStates(registry, peer);
        QCOMPARE(registry.size(), std::size_t(0));
    }

    void tagsUsePeerIdVerbatim()
    {
        SharedRegistry registry;
        QCOMPARE(CurrentDisplayState::tag(QStringLiteral("1 2")),
                 QStringLiteral("current_display_1 2"));
        QCOMPARE(PeerBoolOption::tag(QStringLiteral("9"), QStringLiteral("zoom-cursor")),
                 QStringLiteral("peer_{zoom-cursor}_9"));
        initSharedStates(registry, QStringLiteral("123 456"));
        CurrentDisplayState::find(registry, QStringLiteral("123 456")) = 3;
        // The space stays part of the tag, so "123456" names another entry, which does not exist
        // yet.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 CurrentDisplayState::find(registry, QStringLiteral("123456")));
        initSharedStates(registry, QStringLiteral("123456"));
        QCOMPARE(CurrentDisplayState::find(registry, QStringLiteral("123 456")).value(), 3);
        QCOMPARE(CurrentDisplayState::find(registry, QStringLiteral("123456")).value(), 0);
    }

    void connectionType()
    {
        SharedRegistry registry;
        ConnectionTypeState::init(registry, QStringLiteral("p"));
        ConnectionType &type = ConnectionTypeState::find(registry, QStringLiteral("p"));
        QVERIFY(!type.isValid());
        type.setSecure(true);
        type.setDirect(true);
        // Security and directness alone are not enough; the stream type must be set too.
        QVERIFY(!type.isValid());
        type.setStreamType(QStringLiteral("tcp"));
        QVERIFY(type.isValid());
        // A direct connection is stored as an empty string, so emptiness here does not mean unset.
        QCOMPARE(type.direct.value(), QString());
        type.setDirect(false);
        QCOMPARE(type.direct.value(), QStringLiteral("_relay"));
        ConnectionTypeState::init(registry, QStringLiteral("p")); // keeps the existing one
        // Comparing addresses proves that the reference taken before the second init still points
        // to the live entry.
        QCOMPARE(&ConnectionTypeState::find(registry, QStringLiteral("p")), &type);
        QVERIFY(type.isValid());
    }

    void remoteCount()
    {
        SharedRegistry registry;
        RemoteCountState::init(registry);
        RemoteCountState::find(registry) = 4;
        RemoteCountState::init(registry);
        // Here a repeated init does reset: the 4 goes back to the starting value 1.
        QCOMPARE(RemoteCountState::find(registry).value(), 1);
    }
};

QTEST_APPLESS_MAIN(TestSharedState)
#include "test_shared_state.moc"
