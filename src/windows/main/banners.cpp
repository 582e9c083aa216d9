/*
 * Builds the small notice widgets of the window: error strips, the logo, the vendor line and the
 * preset-password warning. The error views follow properties through notifiers and read the
 * current value once themselves, because a notifier reports later changes only. The password
 * warning instead asks the core once, from its constructor, shows a busy ring meanwhile and swaps
 * in the result through settle(). A logo, vendor line or warning with nothing to show becomes a
 * widget of zero size, so callers can put the result into a layout without a null check.
 */
#include "windows/main/banners.h"

#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

// The vendor's web site, opened by the vendor line.
const QString kVendorWebsite = QStringLiteral("https://kalvenor.com");

// Alpha comes first in a QRgb, so this is fully opaque. It is only the starting colour: applyTheme
// adjusts it to the strip's background.
constexpr QRgb kBannerIconColor = 0xFFF95151;

// An empty view of no size.
QWidget *emptyView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setFixedSize(0, 0);
    return view;
}

} // namespace

// ---- Error banner --------------------------------------------------------------------------

ErrorBanner::ErrorBanner(WindowContext &context, std::function<void()> onClose,
                         QProperty<QString> &error, QProperty<bool> &loading, QWidget *parent)
    : QWidget(parent), m_context(context), m_error(error), m_loading(loading),
      m_strip(new QFrame(this)), m_text(new QLabel(m_strip))
{
    auto *outer = new QVBoxLayout(this);
    // The 14 pixels below the strip belong to the banner itself, so the gap disappears together
    // with it when refresh() hides the banner.
    outer->setContentsMargins(0, 0, 0, 14);
    outer->addWidget(m_strip);
    m_strip->setObjectName(QStringLiteral("kvErrorBanner"));

    auto *row = new QHBoxLayout(m_strip);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    row->addStretch();
    m_icon = new QLabel(m_strip);
    m_icon->setContentsMargins(4, 4, 4, 4);
    row->addWidget(m_icon);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The message is shown literally: anything in it that looks like markup is not interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    auto *close = new QToolButton(m_strip);
    // applyTheme finds the button again by this name to recolour its icon, so the two strings must
    // stay equal.
    close->setObjectName(QStringLiteral("kvErrorBannerClose"));
    close->setAutoRaise(true);
    close->setContentsMargins(5, 0, 5, 0);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(translate(context, QStringLiteral("Close")));
    close->setAccessibleName(close->toolTip());
    // The click only tells the owner. The banner does not hide itself: it goes when the error
    // property becomes empty or loading turns true.
    connect(close, &QToolButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    row->addWidget(close);
    row->addStretch();

    // The notifiers are kept as members because a QPropertyNotifier removes its handler when
    // destroyed; a temporary would stop listening at once.
    m_errorNotifier = m_error.addNotifier([this] { refresh(); });
    m_loadingNotifier = m_loading.addNotifier([this] { refresh(); });
    connect(&m_context.theme(), &MyTheme::modeApplied, this, [this] { applyTheme(); });
    // modeApplied reports later theme changes and the notifiers later values, so the first colours
    // and the first text have to be set by hand.
    applyTheme();
    refresh();
}

void ErrorBanner::applyTheme()
{
    const ColorThemeExtension &colors = m_context.theme().color();
    // The object name in the selector matters: QLabel is a QFrame too, and a bare QFrame rule
    // would paint this background on the labels inside the strip as well.
    m_strip->setStyleSheet(QStringLiteral("QFrame#kvErrorBanner { background: %1; }")
                               .arg(colors.errorBannerBackground.name(QColor::HexArgb)));
    // The banner's red information icon, deepened where it would not read on the strip.
    m_icon->setPixmap(loadAssetPixmap(
        QStringLiteral(":/assets/info.svg"), QSize(20, 20),
        ensureContrast(QColor::fromRgba(kBannerIconColor), colors.errorBannerBackground, 3.0)));
    const QColor iconColor = m_context.theme().data().icon;
    if (auto *close = m_strip->findChild<QToolButton *>(QStringLiteral("kvErrorBannerClose")))
        close->setIcon(
            loadAssetPixmap(QStringLiteral(":/assets/close.svg"), QSize(16, 16), iconColor));
}

void ErrorBanner::refresh()
{
    const QString error = m_error.value();
    // Loading hides an error left from the previous attempt; if the error is still set when
    // loading ends, the banner returns.
    const bool shown = !m_loading.value() && !error.isEmpty();
    if (shown) {
        const QString text = translate(m_context, error);
        m_text->setText(text);
        m_text->setToolTip(text);
    }
    // Hides the whole banner, not just the strip. The old text stays in the label and is replaced
    // before the next showing.
    setVisible(shown);
}

QWidget *buildErrorBanner(WindowContext &context, std::function<void()> onClose,
                          QProperty<QString> &error, QProperty<bool> &loading, QWidget *parent)
{
    return new ErrorBanner(context, std::move(onClose), error, loading, parent);
}

// ---- Network error -------------------------------------------------------------------------

namespace {

// Centres a tip, a Retry button and the current network error in the space given, by means of a
// stretch above and below. Retry and the error text are not tied directly: the retry runs the user
// model's refresh, and the text changes only when the model's networkError does.
class NetworkErrorView : public QWidget {
public:
    NetworkErrorView(WindowContext &context, QWidget *parent) : QWidget(parent)
    {
        UserModel &user = context.globalFfi().userModel();
        auto *column = new QVBoxLayout(this);
        column->addStretch();
        auto *tip = new QLabel(translate(context, QStringLiteral("network_error_tip")), this);
        tip->setAlignment(Qt::AlignCenter);
        tip->setWordWrap(true);
        column->addWidget(tip);
        column->addSpacing(16);
        auto *retry = new QPushButton(translate(context, QStringLiteral("Retry")), this);
        // The view does not own the user model, so the button and the notifier hold it weakly:
        // once it is gone, Retry does nothing and the error text would be empty.
        QPointer<UserModel> model(&user);
        connect(retry, &QPushButton::clicked, this, [model] {
            if (model)
                startTask(model->refreshCurrentUser(), QStringLiteral("refreshCurrentUser: "));
        });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addSpacing(16);
        m_error = new QLabel(this);
        m_error->setObjectName(QStringLiteral("kvNetworkError"));
        m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_error->setTextFormat(Qt::PlainText);
        m_error->setAlignment(Qt::AlignCenter);
        m_error->setWordWrap(true);
        // The theme's error colour: the red of the table (0xFFF44336) is too faint on white.
        setTextRole(m_error, TextRole::caption);
        setTextTone(m_error, TextTone::error);
        column->addWidget(m_error);
        column->addStretch();
        // Shows an error that was already set before this view was built; the notifier covers
        // those that follow.
        m_error->setText(user.networkError.value());
        m_notifier = user.networkError.addNotifier(
            [this, model] { m_error->setText(model ? model->networkError.value() : QString()); });
    }

private:
    QLabel *m_error;
    // Its handler uses this view directly. As a member it is destroyed before the base class
    // deletes the label, so the handler cannot run on a dead one.
    QPropertyNotifier m_notifier;
};

} // namespace

QWidget *networkErrorWidget(WindowContext &context, QWidget *parent)
{
    return new NetworkErrorView(context, parent);
}

// ---- Logo and vendor line ------------------------------------------------------------------

QWidget *loadLogo(QWidget *parent, const QString &asset)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 12, 12, 0);
    // The logo's own proportions, fitted inside 300 by 60.
    QSize size(300, 60);
    QPixmap pixmap;
    // An SVG is rendered at the wanted size, while a bitmap is loaded first and then scaled by its
    // own proportions.
    if (asset.endsWith(u".svg")) {
        pixmap = loadAssetPixmap(asset, QSize(240, 60));
    } else {
        pixmap.load(asset);
        // The largest size of the same shape within 300 by 60: 600 by 200 becomes 180 by 60, and
        // 100 by 10 grows to 300 by 30. A failed load leaves a null pixmap, which must not be
        // scaled.
        if (!pixmap.isNull())
            pixmap = pixmap.scaled(size.boundedTo(pixmap.size().scaled(size, Qt::KeepAspectRatio)),
                                   Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Without a picture the margins would still take room, so the view is fixed to zero size and
    // hidden, but still returned.
    if (pixmap.isNull()) {
        view->setFixedSize(0, 0);
        view->hide();
        return view;
    }
    auto *image = new QLabel(view);
    image->setObjectName(QStringLiteral("kvLogo"));
    image->setPixmap(pixmap);
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    return view;
}

namespace {

// A label that acts as a link: the whole label is the target, and the text itself needs no markup.
class PoweredLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that was pressed even if the pointer has left it.
        // Testing the position lets the user drag off the label to cancel.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            QDesktopServices::openUrl(QUrl(kVendorWebsite));
        QLabel::mouseReleaseEvent(event);
    }
};

} // namespace

QWidget *loadPowered(WindowContext &context, QWidget *parent)
{
    // Only the exact value "Y" hides the line; with any other value, or none, it is shown.
    if (buildinOption(context, QStringLiteral("hide-powered-by-me")) == u"Y")
        return emptyView(parent);
    // A line without text takes no room either.
    const QString text = translate(context, QStringLiteral("powered_by_me"));
    if (text.trimmed().isEmpty())
        return emptyView(parent);
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 6, 0, 0);
    auto *label = new PoweredLabel(text, view);
    label->setObjectName(QStringLiteral("kvPowered"));
    // Small and dimmed, yet legible: the theme's hint colour in place of half the text
    // colour, and the scale's smallest size.
    setTextRole(label, TextRole::caption);
    setTextTone(label, TextTone::hint);
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    label->setCursor(Qt::PointingHandCursor);
    label->setTextFormat(Qt::PlainText);
    // Ignored takes the text's width out of the layout's reckoning, so a long translation cannot
    // widen the pane.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // clipped when too long
    layout->addWidget(label);
    return view;
}

// ---- Preset-password warning ---------------------------------------------------------------

namespace {

// Asks the core whether the password is a preset one and reports one of three states through done.
// The view and done are passed by value, so the coroutine keeps its own copies across the wait;
// the context is a reference and must outlive it.
QCoro::Task<> askPresetPassword(QPointer<PresetPasswordWarning> view, WindowContext &context,
                                std::function<void(PresetPasswordWarning::State, QString)> done)
{
    KalvenorImpl &bind = context.bind();
    bool preset = false;
    QString error;
    bool failed = false;
    try {
        preset = co_await bind.isPresetPassword();
    } catch (const std::exception &e) {
        failed = true;
        // The message is copied because the exception ends with this block. The outcome is only
        // noted here, so the check of the view below covers failure and success alike.
        error = QString::fromUtf8(e.what());
    }
    // The view may have been destroyed during the wait; then nobody is left to tell, and done is
    // not called.
    if (!view)
        co_return;
    if (failed)
        done(PresetPasswordWarning::State::failed, error);
    else if (preset)
        done(PresetPasswordWarning::State::warning, {});
    else
        done(PresetPasswordWarning::State::none, {});
}

} // namespace

PresetPasswordWarning::PresetPasswordWarning(WindowContext &context, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *progress = new QProgressBar(this);
    // An equal minimum and maximum make QProgressBar show a busy indicator instead of a
    // percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(24, 24);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    // m_view is the one child on show; settle() removes it when the answer comes.
    m_view = progress;

    // The answer can come after the constructor has returned, so the handler holds the widget
    // weakly and the context by pointer; a reference to the constructor's locals would dangle.
    QPointer<PresetPasswordWarning> self(this);
    WindowContext *ctx = &context;
    startTask(
        askPresetPassword(
            self, context,
            [self, ctx](State state, QString error) {
                if (!self)
                    return;
                if (state == State::failed) {
                    auto *text = new QLabel(translate(*ctx, QStringLiteral("Error")) +
                                                QStringLiteral(": ") + error,
                                            self);
                    // The text includes an exception's message, which is to be shown as it is and
                    // not read as rich text.
                    text->setTextFormat(Qt::PlainText);
                    text->setWordWrap(true);
                    self->settle(state, text);
                    return;
                }
                // The warning shows only where the build asks for it.
                if (state == State::warning &&
                    buildinOption(*ctx, QStringLiteral("remove-preset-password-warning")) != u"N")
                    state = State::none;
                // Reached when no preset password is set and also when one is but the option is
                // anything other than "N". Both settle with state none, so listeners of settled
                // cannot tell them apart.
                if (state == State::none) {
                    self->settle(state, emptyView(self));
                    return;
                }
                // The theme's warning colours: the table's red on yellow reads at 3:1 only.
                auto *box = new QFrame(self);
                box->setObjectName(QStringLiteral("kvPresetPasswordWarning"));
                box->setProperty("kvRole", "warning");
                auto *column = new QVBoxLayout(box);
                column->setContentsMargins(8, 8, 8, 8);
                column->setSpacing(0);
                // The pane's width is fixed: a longer title is cut with an ellipsis, so
                // that it never widens the box past the pane (which cut the text's lines).
                auto *title =
                    new ElidedLabel(translate(*ctx, QStringLiteral("Security Alert")), box);
                setTextRole(title, TextRole::titleLarge);
                setTextTone(title, TextTone::warning);
                title->setAlignment(Qt::AlignCenter);
                column->addWidget(title);
                column->addSpacing(8);
                auto *text =
                    new QLabel(translate(*ctx, QStringLiteral("preset_password_warning")), box);
                text->setWordWrap(true);
                setTextTone(text, TextTone::warning);
                column->addWidget(text);
                self->settle(state, box);
            }),
        QStringLiteral("askPresetPassword: "));
}

// Replaces the view on show and announces the outcome. The new widget must already be a child or
// free to become one, since the layout takes it over.
void PresetPasswordWarning::settle(State state, QWidget *view)
{
    if (m_view)
        m_view->deleteLater();
    m_view = view;
    layout()->addWidget(view);
    // Stored before the signal, so that a slot run by it already finds the new state and the new
    // view.
    m_state = state;
    emit settled(state);
}

QWidget *buildPresetPasswordWarning(WindowContext &context, QWidget *parent)
{
    return new PresetPasswordWarning(context, parent);
}

} // namespace kv
