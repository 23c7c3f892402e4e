#pragma once
// The stand-in for a tab kind that has no creator yet: the id, name, icon and tool tip the deck gives that
// kind, no commands, and a page with one centred line saying the kind is not available. The deck treats it
// by its kind in every other respect (ids, limit, singletons, closing).
#include "base/tab.h"
#include "frame/tab_kinds.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <optional>

class QLabel;

class PendingTab : public Tab {
    Q_OBJECT
public:
    // Call init() right after, as for every tab.
    PendingTab(TabKind kind, int tab_id, const QString& tab_name, const QString& message,
               const std::optional<QIcon>& icon = std::nullopt, const QString& tool_tip = QString(),
               TabState state = TabState::READY);

    TabKind kind;
    QString message;
    QPointer<QLabel> label;

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    std::optional<QIcon> icon() const override;

    // "<tab name> is not available yet."; for a worksheet "Worksheets are not available yet:" and, on a
    // second line, where its data would come from.
    static QString message_for(TabKind kind, const QString& tab_name, const QString& source_desc = QString());

private:
    std::optional<QIcon> m_icon;
};
