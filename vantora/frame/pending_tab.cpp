#include "frame/pending_tab.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

PendingTab::PendingTab(TabKind kind_, int tab_id_, const QString& tab_name_, const QString& message_,
                       const std::optional<QIcon>& icon_, const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_), kind(kind_), message(message_), m_icon(icon_) {
    set_tab_kind(this, kind);
}

void PendingTab::_create_widgets() {
    auto* layout = new QVBoxLayout(tab_widget);
    label = new QLabel(message, tab_widget);
    label->setObjectName(QStringLiteral("pending_tab_label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);  // a file name is shown as it is, never as markup
    layout->addWidget(label);
}

void PendingTab::_create_actions() {}

bool PendingTab::open(const std::optional<QVariantMap>&) { return true; }

std::optional<QIcon> PendingTab::icon() const { return m_icon; }

QString PendingTab::message_for(TabKind kind, const QString& tab_name, const QString& source_desc) {
    if (kind == TabKind::WORKSHEET)
        return QStringLiteral("Worksheets are not available yet:\n") + source_desc;
    return tab_name + QStringLiteral(" is not available yet.");
}
