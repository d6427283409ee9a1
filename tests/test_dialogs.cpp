/*
 * Opens the notice and the confirm box for real and checks how they look, who owns them and what
 * they answer. Each test queues a step on a DialogScript before making the blocking call. The step
 * receives the open dialog, records what it shows and closes it, and the comparisons run after the
 * call returns. The step has to be queued first, because nothing after the call runs while the
 * dialog is open.
 */
#include "support/DialogScript.h"
#include "ui/dialogs/Dialogs.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

enum class Closer
{
    Button,
    Escape,
    WindowClose
};

// Ends the open dialog in the chosen way, which lets the blocking call return. Button clicks the
// first push button found, so it suits dialogs that have one button.
void close_with(QWidget *modal, Closer closer)
{
    switch (closer) {
    case Closer::Button:
        QTest::mouseClick(modal->findChild<QPushButton *>(), Qt::LeftButton);
        break;
    case Closer::Escape:
        QTest::keyClick(modal, Qt::Key_Escape);
        break;
    case Closer::WindowClose:
        modal->close();
        break;
    }
}

// What a message dialog looked like while it was open.
struct Seen
{
    QWidget *owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
    QString label;
    QString button;
    QSize size;
};

// Copies the values out while the dialog is open, since it may be destroyed before the test
// compares them. A missing label or button leaves its string empty. The owner is kept as a bare
// pointer for comparison.
Seen inspect(QWidget *modal)
{
    Seen seen;
    seen.owner = modal->parentWidget();
    seen.modality = modal->windowModality();
    seen.title = modal->windowTitle();
    seen.size = modal->size();
    if (const auto *label = modal->findChild<QLabel *>())
        seen.label = label->text();
    if (const auto *button = modal->findChild<QPushButton *>())
        seen.button = button->text();
    return seen;
}

// A window with a widget three levels down, as a page's inner label would be.
struct NestedWindow
{
    QWidget window;
    QWidget *deep = nullptr;

    // Builds the chain window, page, card, deep. The window owns all three inner widgets through
    // Qt's parent links, so nothing here needs deleting by hand.
    NestedWindow()
    {
        auto *page = new QWidget(&window);
        auto *card = new QWidget(page);
        deep = new QWidget(card);
        window.resize(300, 560);
        window.show();
    }
};

} // namespace

// Lets a Closer travel through a QtTest data column and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Closer)

class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void message_is_owned_by_top_level_window();
    void long_message_keeps_width_and_grows();
    void message_without_parent_waits_until_closed_data();
    void message_without_parent_waits_until_closed();
    void confirm_answers_data();
    void confirm_answers();
};

void TestDialogs::message_is_owned_by_top_level_window()
{
    NestedWindow nested;
    Seen seen;
    DialogScript script;
    script.then([&seen](QWidget *modal) {
        seen = inspect(modal);
        close_with(modal, Closer::Button);
    });
    widgets::show_message(nested.deep, QStringLiteral("提示"), QStringLiteral("已保存"));

    // The call was given the innermost widget, yet the dialog must belong to the window three
    // levels up.
    QCOMPARE(seen.owner, &nested.window);
    QCOMPARE(seen.modality, Qt::WindowModal);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    QCOMPARE(seen.label, QStringLiteral("已保存"));
    QCOMPARE(seen.button, QStringLiteral("确定"));
    QCOMPARE(seen.size.width(), 240);
    // Looks for dialogs still parented to the window after the call, so a notice that was merely
    // hidden would fail here.
    QVERIFY2(nested.window.findChildren<QDialog *>().isEmpty(), "the notice must be released");
}

void TestDialogs::long_message_keeps_width_and_grows()
{
    NestedWindow nested;
    // Each call uses its own script and opens its own notice, so the two sizes don't influence
    // each other.
    const auto size_for = [&nested](const QString &message) {
        Seen seen;
        DialogScript script;
        script.then([&seen](QWidget *modal) {
            seen = inspect(modal);
            close_with(modal, Closer::Button);
        });
        widgets::show_message(nested.deep, QStringLiteral("提示"), message);
        return seen.size;
    };
    const QSize short_size = size_for(QStringLiteral("好"));
    const QSize long_size =
        size_for(QStringLiteral("您的账号已在其他设备登录，当前设备已被退出，请重新登录。"
                                "如果这不是您本人的操作，请尽快修改邮箱密码。"));
    QCOMPARE(long_size.width(), 240);
    QVERIFY2(long_size.height() > short_size.height(), "the text must wrap onto more lines");
}

void TestDialogs::message_without_parent_waits_until_closed_data()
{
    QTest::addColumn<Closer>("closer");
    QTest::newRow("确定") << Closer::Button;
    QTest::newRow("Escape") << Closer::Escape;
    QTest::newRow("close button") << Closer::WindowClose;
}

void TestDialogs::message_without_parent_waits_until_closed()
{
    QFETCH(Closer, closer);
    bool was_open = false;
    DialogScript script;
    script.then([&](QWidget *modal) {
        // Recorded inside the step, because visibility can only be seen while the call is still
        // blocking.
        was_open = modal->isVisible() && modal->parentWidget() == nullptr;
        close_with(modal, closer);
    });
    widgets::show_message(nullptr, QStringLiteral("提示"), QStringLiteral("无主窗口"));
    QVERIFY(was_open);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestDialogs::confirm_answers_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("close_window");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Enter picks 确认") << int(Qt::Key_Return) << false << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false << false;
    // The key of 0 is never sent: with close_window set, the step closes the box instead.
    QTest::newRow("closing the box") << 0 << true << false;
}

void TestDialogs::confirm_answers()
{
    QFETCH(int, key);
    QFETCH(bool, close_window);
    QFETCH(bool, expected);

    NestedWindow nested;
    QWidget *owner = nullptr;
    QStringList buttons;
    QString default_text;
    DialogScript script;
    script.then([&](QWidget *modal) {
        owner = modal->parentWidget();
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        default_text = box->defaultButton()->text();
        if (close_window)
            box->close();
        else
            QTest::keyClick(box, Qt::Key(key));
    });
    const bool answer =
        widgets::show_confirm(nested.deep, QStringLiteral("确认"), QStringLiteral("删除该设备？"));

    QCOMPARE(answer, expected);
    // Unlike the notice, the confirm box is parented to the very widget that was passed in.
    QCOMPARE(owner, nested.deep);
    // Button order can differ between platform styles, so the texts are sorted first. By code unit
    // 取 (U+53D6) comes before 确 (U+786E).
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("确认")}));
    QCOMPARE(default_text, QStringLiteral("确认"));
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
