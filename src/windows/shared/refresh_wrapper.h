// RefreshWrapper: the root view of every window. It builds the window's content once with a
// builder; after a language change it translates the texts of that content in place, so
// that every page keeps its state and every session of the window stays open.
#pragma once

#include <QWidget>

#include <functional>

namespace kv {

class WindowContext;

class RefreshWrapper : public QWidget {
    Q_OBJECT

public:
    using Builder = std::function<QWidget *(QWidget *parent)>;

    RefreshWrapper(WindowContext &context, Builder builder, QWidget *parent = nullptr);
    ~RefreshWrapper() override;

    QWidget *content() const { return m_content; }
    // The window's wrapper; without one it logs that and answers null.
    static RefreshWrapper *of(WindowContext &context);
    // Shows the content's texts in the language now chosen and tells the host the window
    // theme. Nothing is built anew.
    void retranslate();

private:
    WindowContext &m_context;
    QWidget *m_content = nullptr;
};

// Retranslates this window in place (RefreshWrapper::retranslate); logs when it has no
// wrapper.
void reloadCurrentWindow(WindowContext &context);

// Retranslates this window and sends "rebuild" (which retranslates) to every session window.
void reloadAllWindows(WindowContext &context);

// The text in the language now chosen: a text this window made through translate is
// translated anew, and a text it composed (composeText) is joined anew from its pieces, each
// retranslated so. Every other text (data that reads like a translated one included) is
// answered as it is.
QString retranslateText(WindowContext &context, const QString &shown);

// Replaces every text under root that this window made (labels, buttons, field
// placeholders, tooltips, tab and list entries, actions) with the text in the language now
// chosen (retranslateText), then gives every widget under root one QEvent::LanguageChange:
// views that paint their texts re-apply them there.
void retranslateTree(WindowContext &context, QWidget *root);

} // namespace kv
