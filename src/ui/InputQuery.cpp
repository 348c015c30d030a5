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
}

bool InputQuery(const QString &ACaption, const QString &APrompt, QString &Value)
{
    QDialog dialog(QApplication::activeWindow());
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

    dialog.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog.move(frame.topLeft());
    }
    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return false;
    Value = edit->text();
    return true;
}
