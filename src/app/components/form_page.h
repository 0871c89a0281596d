#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pelarin {

class PageState;

// The on-screen keyboard a row offers and its action key.
namespace TextInputKinds {
Q_NAMESPACE
QML_NAMED_ELEMENT(TextInputKinds)
enum class Keyboard { Text, Number, VisiblePassword };
Q_ENUM_NS(Keyboard)
enum class Action { Next, Done };
Q_ENUM_NS(Action)
} // namespace TextInputKinds

using KeyboardType = TextInputKinds::Keyboard;
using TextInputAction = TextInputKinds::Action;

// One labelled input row of a form, as a screen describes it.
struct TextInput {
    // Returns the message to show, or nothing when the text is acceptable.
    using Validator = std::function<std::optional<QString>(const std::optional<QString>& text)>;
    using Saver = std::function<void(const std::optional<QString>& text)>;

    QString label;
    QString hint;
    std::optional<QString> initialValue;
    int maxLength = 0;
    bool obscure = false;
    bool autoFocus = false;
    std::optional<KeyboardType> keyboardType;
    TextInputAction textInputAction = TextInputAction::Done;
    Validator validator;
    Saver onSaved;

    TextInput copyWith(std::optional<bool> autoFocus = {}, std::optional<TextInputAction> action = {}) const;
};

// One row as shown: its text, whether a secret row shows its characters,
// and the message of the last validation.
class TextInputState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its form")
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(bool obscure READ obscure CONSTANT)
    Q_PROPERTY(bool autoFocus READ autoFocus CONSTANT)
    Q_PROPERTY(pelarin::TextInputKinds::Keyboard keyboard READ keyboard CONSTANT)
    Q_PROPERTY(pelarin::TextInputKinds::Action action READ action CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool textVisible READ textVisible NOTIFY textVisibleChanged)
    Q_PROPERTY(bool hidesText READ hidesText NOTIFY textVisibleChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    TextInputState(TextInput input, QObject* parent = nullptr);

    const TextInput& input() const { return m_input; }
    QString label() const { return m_input.label; }
    QString hint() const { return m_input.hint; }
    int maxLength() const { return m_input.maxLength; }
    bool obscure() const { return m_input.obscure; }
    bool autoFocus() const { return m_input.autoFocus; }
    // The one given, or the visible-password keyboard for a secret row.
    KeyboardType keyboard() const;
    TextInputAction action() const { return m_input.textInputAction; }

    QString text() const { return m_text; }
    // Longer texts are cut to the row's maximum length.
    void setText(const QString& text);

    bool textVisible() const { return m_visible; }
    bool hidesText() const { return m_input.obscure && !m_visible; }
    Q_INVOKABLE void toggleVisible();

    QString errorText() const { return m_errorText; }
    // No validator, or the validator accepts the current text.
    bool acceptable() const;
    // Shows the validator's message (or clears it); true when acceptable.
    bool validate();
    void save() const;

Q_SIGNALS:
    void textChanged();
    void textVisibleChanged();
    void errorTextChanged();

private:
    TextInput m_input;
    QString m_text;
    bool m_visible = false;
    QString m_errorText;
};

// A form screen: labelled rows, a primary button that runs the screen's
// action with the form busy meanwhile, and an optional link. Reports
// network failures of the action; the screen reports its own service errors.
class FormPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QQmlListProperty<pelarin::TextInputState> inputs READ inputObjects CONSTANT)
    Q_PROPERTY(QString primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QString linkText READ linkText CONSTANT)
    Q_PROPERTY(bool hasLink READ hasLink CONSTANT)
    Q_PROPERTY(bool editable READ editable CONSTANT)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(bool linkEnabled READ linkEnabled NOTIFY changed)
    // False while busy and always when not editable: the rows ignore input.
    Q_PROPERTY(bool interactive READ interactive NOTIFY changed)

public:
    struct Config {
        QString title;
        QList<TextInput> inputs;
        QString primaryText;
        std::optional<QString> linkText;
        bool editable = true;
        std::function<QCoro::Task<>()> onPrimaryPressed;
        std::function<void()> onLinkPressed;
    };

    // The page decides whether the form is still on screen.
    FormPageState(PageState& page, Config config, QObject* parent = nullptr);

    QString title() const { return m_config.title; }
    const QList<TextInputState*>& inputs() const { return m_inputs; }
    QString primaryText() const { return m_config.primaryText; }
    QString linkText() const { return m_config.linkText.value_or(QString()); }
    bool hasLink() const { return m_config.linkText.has_value(); }
    bool editable() const { return m_config.editable; }
    bool valid() const { return m_valid; }
    bool busy() const { return m_busy; }
    // A display-only form offers no action, as a busy one.
    bool primaryEnabled() const { return interactive() && m_valid && bool(m_config.onPrimaryPressed); }
    bool linkEnabled() const { return hasLink() && interactive() && bool(m_config.onLinkPressed); }
    bool interactive() const { return m_config.editable && !m_busy; }

    Q_INVOKABLE void primaryPressed();
    Q_INVOKABLE void linkPressed();

Q_SIGNALS:
    void changed();

private:
    // Validate, save, run the action busy.
    QCoro::Task<> _onPrimaryPressed();
    QQmlListProperty<TextInputState> inputObjects();
    void _updateValid();
    void _setBusy(bool busy);

    QPointer<PageState> m_page;
    Config m_config;
    QList<TextInputState*> m_inputs;
    bool m_valid = true;
    bool m_busy = false;
};

} // namespace pelarin
