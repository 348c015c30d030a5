#include "ui/InputQuery.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int maxTypedCharacters = 255;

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
    auto *edit = new QLineEdit(&dialog);
    edit->setMaxLength(maxTypedCharacters);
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
