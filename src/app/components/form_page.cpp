/*
 * Runs a form from its description to its action. Each TextInput becomes a TextInputState, whose
 * text changes update the form's valid flag and with it the primary button. A press validates the
 * rows, saves them through their callbacks, and then awaits the page's action with the form busy.
 * Transport failures are reported here, while other failures are thrown on to the spawned task.
 */
#include "components/form_page.h"

#include "rpc/errors.h"
#include "shell/page_state.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

namespace pelarin {

// An argument left out keeps the row's own value; the original is not changed.
TextInput TextInput::copyWith(std::optional<bool> autoFocus, std::optional<TextInputAction> action) const
{
    TextInput copy = *this;
    if (autoFocus) {
        copy.autoFocus = *autoFocus;
    }
    if (action) {
        copy.textInputAction = *action;
    }
    return copy;
}

TextInputState::TextInputState(TextInput input, QObject* parent)
    : QObject(parent)
    , m_input(std::move(input))
{
    // Passing through setText cuts an initial value to the maximum length as well.
    setText(m_input.initialValue.value_or(QString()));
}

KeyboardType TextInputState::keyboard() const
{
    if (m_input.keyboardType) {
        return *m_input.keyboardType;
    }
    return m_input.obscure ? KeyboardType::VisiblePassword : KeyboardType::Text;
}

void TextInputState::setText(const QString& text)
{
    // A maximum of 0 means no limit. With a maximum of 12, a text of 15 characters keeps its first
    // 12.
    const QString cut = m_input.maxLength > 0 ? text.left(m_input.maxLength) : text;
    if (cut == m_text) {
        // The view may hold the uncut text: tell it again.
        if (cut != text) {
            Q_EMIT textChanged();
        }
        return;
    }
    m_text = cut;
    Q_EMIT textChanged();
}

void TextInputState::toggleVisible()
{
    m_visible = !m_visible;
    Q_EMIT textVisibleChanged();
}

bool TextInputState::acceptable() const
{
    return !m_input.validator || !m_input.validator(m_text).has_value();
}

bool TextInputState::validate()
{
    // Unlike acceptable, which only answers, this stores the message for the view; an accepted
    // text clears the former one.
    const std::optional<QString> message = m_input.validator ? m_input.validator(m_text) : std::nullopt;
    const QString text = message.value_or(QString());
    if (text != m_errorText) {
        m_errorText = text;
        Q_EMIT errorTextChanged();
    }
    return !message.has_value();
}

void TextInputState::save() const
{
    if (m_input.onSaved) {
        m_input.onSaved(m_text);
    }
}

FormPageState::FormPageState(PageState& page, Config config, QObject* parent)
    : QObject(parent)
    , m_page(&page)
    , m_config(std::move(config))
{
    const qsizetype last = m_config.inputs.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        // The first row takes the focus if the form is editable, and the last gets the Done key,
        // the others Next. A single row is both first and last. With no rows, last is -1 and the
        // loop does not run.
        const TextInput row = m_config.inputs.at(i).copyWith(
            i == 0 && m_config.editable, i == last ? TextInputAction::Done : TextInputAction::Next);
        auto* state = new TextInputState(row, this);
        connect(state, &TextInputState::textChanged, this, &FormPageState::_updateValid);
        m_inputs.append(state);
    }
    // The initial texts were set before the signals were connected, so the first state has to be
    // worked out here.
    _updateValid();
}

QQmlListProperty<TextInputState> FormPageState::inputObjects()
{
    return {this, &m_inputs};
}

void FormPageState::_updateValid()
{
    bool valid = true;
    for (const TextInputState* input : std::as_const(m_inputs)) {
        valid = valid && input->acceptable();
    }
    if (valid != m_valid) {
        m_valid = valid;
        Q_EMIT changed();
    }
}

void FormPageState::_setBusy(bool busy)
{
    if (busy != m_busy) {
        m_busy = busy;
        Q_EMIT changed();
    }
}

void FormPageState::primaryPressed()
{
    spawn(_onPrimaryPressed(), "form action");
}

void FormPageState::linkPressed()
{
    if (linkEnabled()) {
        m_config.onLinkPressed();
    }
}

QCoro::Task<> FormPageState::_onPrimaryPressed()
{
    // Checked again here, so a second press while the action runs ends at once.
    if (!primaryEnabled()) {
        co_return;
    }
    bool allValid = true;
    for (TextInputState* input : std::as_const(m_inputs)) {
        // validate stands before the && so that it runs for every row; the other way round, rows
        // after the first bad one would not show their message.
        allValid = input->validate() && allValid;
    }
    if (!allValid) {
        co_return;
    }
    // Saving waits until all rows have passed, so the page never receives values from a form that
    // was refused.
    for (const TextInputState* input : std::as_const(m_inputs)) {
        input->save();
    }
    _setBusy(true);
    // The action may close the page and destroy this form, so self is tested before any member is
    // used again.
    const QPointer<FormPageState> self(this);
    std::exception_ptr failure;
    try {
        co_await m_config.onPrimaryPressed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // With the form gone, a network failure is dropped, as there is no screen to report it on;
        // other failures still reach the spawned task.
        if (failure && classifyError(failure) != ErrorKind::Transport) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    const bool shown = m_page && m_page->mounted();
    if (failure && classifyError(failure) == ErrorKind::Transport) {
        if (shown) {
            m_page->app().messenger().showNetworkError();
        }
        // Cleared whether or not it was shown, so a transport failure is not thrown on below.
        failure = nullptr;
    }
    // A form whose page is no longer mounted stays busy and so takes no further press.
    if (shown) {
        _setBusy(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace pelarin
