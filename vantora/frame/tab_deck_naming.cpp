// Tab names: cleaned, unique among all entries of the tab list, numbered after the last space.
#include "base/shared.h"
#include "frame/tab_deck.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QString>

#include <algorithm>

namespace {

// "1" added to a run of decimal digits, as text: no bound on its length.
QString add_one(const QString& ascii_digits) {
    QString digits = ascii_digits;
    int i = digits.size() - 1;
    while (i >= 0) {
        if (digits[i] == QLatin1Char('9')) {
            digits[i] = QLatin1Char('0');
            --i;
        } else {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
    }
    return QLatin1Char('1') + digits;
}

[[noreturn]] void throw_no_free_name() {
    throw vantoracore::CoreError(
        vantoracore::ErrorKind::IndexError,
        QStringLiteral("Worksheet name exist and could not create a new name. Please close other worksheets"));
}

}  // namespace

QString TabManager::_increment_tab_name(const QString& tab_name) {
    const int space = tab_name.lastIndexOf(QLatin1Char(' '));
    if (space >= 0) {
        const QString suffix = tab_name.mid(space + 1);
        // Digits of any script count, by their values; code points, so digits outside the basic plane too.
        const QList<uint> code_points = suffix.toUcs4();
        bool all_digits = !code_points.isEmpty();
        QString ascii;
        for (uint cp : code_points) {
            const char32_t c = static_cast<char32_t>(cp);
            if (!QChar::isDigit(c)) {
                all_digits = false;
                break;
            }
            ascii += QChar(u'0' + QChar::digitValue(c));
        }
        if (all_digits) {
            int first = 0;
            while (first < ascii.size() - 1 && ascii[first] == QLatin1Char('0')) ++first;
            return tab_name.left(space + 1) + add_one(ascii.mid(first));
        }
    }
    return tab_name + QStringLiteral(" 2");
}

bool TabManager::_tab_name_exists(const QString& tab_name) const {
    for (Tab* tab : tab_list)
        if (tab->tab_name() == tab_name) return true;
    return false;
}

int TabManager::_tab_name_count(const QString& tab_name) const {
    int count = 0;
    for (Tab* tab : tab_list)
        if (tab->tab_name() == tab_name) ++count;
    return count;
}

QString TabManager::_get_session_unique_tab_name(const QString& tab_name) const {
    QString name = tab_name.isEmpty() ? QStringLiteral("Sheet") : tab_name;
    name = TextUtil::clean_tab_name(name);
    for (int tries = 0;; ++tries) {
        if (tries > MAX_NAME_TRIES) throw_no_free_name();
        if (!_tab_name_exists(name)) return name;
        name = _increment_tab_name(name);
    }
}

void TabManager::_update_tab_name_to_be_session_unique(Tab* tab) {
    tab->set_tab_name(tab->tab_name());
    for (int tries = 0;; ++tries) {
        if (tries > MAX_NAME_TRIES) throw_no_free_name();
        if (_tab_name_count(tab->tab_name()) <= 1) return;
        tab->set_tab_name(_increment_tab_name(tab->tab_name()));
    }
}

QString TabManager::generate_tab_name_from_file_path(const QString& file_path) const {
    QString name = file_path;
    const int sep = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (sep >= 0) name = name.mid(sep + 1);
    // A drive ("C:") is not part of the name.
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter() && sep < 0) name = name.mid(2);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        bool other_before = false;
        for (int i = 0; i < dot; ++i)
            if (name[i] != QLatin1Char('.')) other_before = true;
        if (other_before) name = name.left(dot);
    }
    return _get_session_unique_tab_name(TextUtil::clean_tab_name(name));
}

QString TabManager::_generate_script_tab_name(const QString& parent_tab_name, const QString& mode) const {
    QString suffix;
    if (mode == QLatin1String("python"))
        suffix = QStringLiteral(" code");
    else if (mode == QLatin1String("sql"))
        suffix = QStringLiteral(" sql");
    else if (mode == QLatin1String("gpt"))
        suffix = QStringLiteral(" gpt");
    else
        throw NotImplementedError(QStringLiteral("Unknown coding mode ") + mode);
    return _get_session_unique_tab_name(parent_tab_name + suffix);
}

void TabManager::_on_rename_tab(int tab_id, const QString& new_name) {
    const QString free_name = _get_session_unique_tab_name(new_name);
    Tab* tab = get_tab(tab_id);
    if (!tab) {
        logger->debug(QStringLiteral("Could not find tab to rename, id: ") + QString::number(tab_id));
        return;
    }
    tab->update_tab_name(free_name);
}
