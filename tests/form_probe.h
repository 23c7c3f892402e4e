#pragma once
// Reads a built form back: layout items in order, grid cells, and every text a translator could change.
#include <QGridLayout>
#include <QLayout>
#include <QSpacerItem>
#include <QStringList>
#include <QWidget>

namespace vnt_test {

// One word per item, in layout order: a widget's or layout's object name, a spacer as "spacer WxH".
inline QStringList layout_items(QLayout* layout) {
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* it = layout->itemAt(i);
        if (it->widget()) out << it->widget()->objectName();
        else if (it->layout()) out << it->layout()->objectName();
        else if (QSpacerItem* s = it->spacerItem())
            out << QStringLiteral("spacer %1x%2").arg(s->sizeHint().width()).arg(s->sizeHint().height());
    }
    return out;
}

// "name@row,col[+rowspan x colspan][/alignment]" per item, in insertion order.
inline QStringList grid_cells(QGridLayout* grid) {
    QStringList out;
    for (int i = 0; i < grid->count(); ++i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        QLayoutItem* it = grid->itemAt(i);
        QString name = it->widget() ? it->widget()->objectName()
                       : it->layout() ? it->layout()->objectName()
                                      : QStringLiteral("spacer");
        QString cell = QStringLiteral("%1@%2,%3").arg(name).arg(r).arg(c);
        if (rs != 1 || cs != 1) cell += QStringLiteral("+%1x%2").arg(rs).arg(cs);
        if (it->alignment()) cell += QStringLiteral("/%1").arg(int(it->alignment()));
        out << cell;
    }
    return out;
}

// Every text, tool tip, placeholder, item text and title below (and of) top, keyed by object name.
inline QStringList all_texts(QWidget* top) {
    QStringList out{top->windowTitle()};
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        const QString n = w->objectName();
        for (const char* prop : {"text", "toolTip", "placeholderText", "title", "html", "plainText", "currentText"}) {
            const QVariant v = w->property(prop);
            if (v.isValid()) out << n + QLatin1Char('.') + QLatin1String(prop) + QLatin1Char('=') + v.toString();
        }
    }
    return out;
}

}  // namespace vnt_test
