#include "ui/InputQuery.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

constexpr int maxTypedCharacters = 255;

qsizetype codePoints(QStringView s)
{
    return s.size() - std::count_if(s.begin(), s.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// The first n code points of s, never half of a surrogate pair.
QStringView leftCodePoints(QStringView s, qsizetype n)
{
    qsizetype i = 0;
    for (; i < s.size() && n > 0; --n)
        i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

// Limits what is typed or pasted into a line edit to a number of characters (code points, as
// the database counts them), where QLineEdit's own limit counts UTF-16 units and would cut the
// starting value too. A starting value over the limit stays whole; only additions are cut.
class CharacterLimit : public QObject {
public:
    CharacterLimit(QLineEdit *edit, qsizetype limit) : QObject(edit), m_edit(edit), m_limit(limit)
    {
        m_edit->setMaxLength(32767); // Qt's own limit; ours applies below it
        // textChanged may come after textEdited for the same edit: read what the box holds.
        connect(m_edit, &QLineEdit::textChanged, this, [this] {
            if (!m_fixing)
                m_previous = m_edit->text();
        });
        connect(m_edit, &QLineEdit::textEdited, this, &CharacterLimit::edited);
    }

private:
    void edited(const QString &text)
    {
        const QString old = m_previous;
        if (codePoints(text) <= std::max(m_limit, codePoints(old))) {
            m_previous = text;
            return;
        }
        // The edit replaced old[prefix, old.size() - suffix) with text[prefix, text.size() - suffix).
        qsizetype prefix = 0;
        while (prefix < old.size() && prefix < text.size() && old[prefix] == text[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < old.size() - prefix && suffix < text.size() - prefix &&
               old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
            ++suffix;
        // Never split a pair at the edges of the change.
        if (prefix > 0 && text[prefix - 1].isHighSurrogate())
            --prefix;
        if (suffix > 0 && text[text.size() - suffix].isLowSurrogate())
            --suffix;
        const QStringView kept = QStringView(old).left(prefix);
        const QStringView tail = QStringView(old).right(suffix);
        const QStringView inserted = QStringView(text).mid(prefix, text.size() - prefix - suffix);
        const qsizetype room = std::max<qsizetype>(0, m_limit - codePoints(kept) - codePoints(tail));
        const QStringView fits = leftCodePoints(inserted, room);
        QString fixed = kept.toString() + fits.toString() + tail.toString();
        if (fixed.size() < old.size() && codePoints(old) > m_limit)
            fixed = old; // nothing fits beside an over-long value: refuse the whole edit
        m_fixing = true;
        m_edit->setText(fixed);
        m_edit->setCursorPosition(int(fixed == old ? prefix : prefix + fits.size()));
        m_fixing = false;
        m_previous = fixed;
    }

    QLineEdit *m_edit;
    qsizetype m_limit;
    QString m_previous;
    bool m_fixing = false;
};

// Centred on the screen once its final size is known, not over its parent window.
class CentredDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        if (const QScreen *screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

} // namespace

bool InputQuery(const QString &ACaption, const QString &APrompt, QString &Value)
{
    CentredDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("InputQuery"));
    dialog.setWindowTitle(ACaption);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *prompt = new QLabel(APrompt, &dialog);
    prompt->setTextFormat(Qt::PlainText);
    auto *edit = new QLineEdit(&dialog);
    new CharacterLimit(edit, maxTypedCharacters);
    edit->setText(Value);
    edit->selectAll();
    edit->setMinimumWidth(260);
    prompt->setBuddy(edit);

    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto *layout = new QGridLayout(&dialog);
    layout->addWidget(prompt, 0, 0);
    layout->addWidget(edit, 0, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 1, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return false;
    Value = edit->text();
    return true;
}
