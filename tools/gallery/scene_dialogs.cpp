// The small pop-ups: notices, questions, the welcome and the membership offer.
#include "Scenes.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/WelcomeDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/nodes/NodeListModel.h"

#include <QDialog>
#include <QMessageBox>

namespace {

const Scene message("message", "a notice: a locked node explains itself", [] {
    return widgets::make_message(nullptr, QStringLiteral("会员专属节点"),
                                 NodeListModel::lock_reason());
});

const Scene confirm("confirm", "a question: logging another device out", [] {
    // The null parent makes the dialog a window of its own, which main() can show directly.
    return widgets::make_confirm(nullptr, QStringLiteral("下线设备"),
                                 QStringLiteral("确认将该设备下线？\n\nDesktop_0A1B2C3D4E5F"));
});

const Scene welcome("welcome", "the welcome of a new guest, with the hint to bind an e-mail",
                    [] { return new WelcomeDialog(false); });

const Scene vipRequired("vip-required", "the offer of the membership page to a non-member",
                        [] { return HomePage::make_vip_required_dialog(nullptr); });

} // namespace
