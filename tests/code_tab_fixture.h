#pragma once
// A code tab over a worksheet of the harness, built as the tab deck builds it.
#include "sheet_fixture.h"

#include "tabs/script_tab.h"

#include <memory>
#include <vector>

namespace vnt_test {

// Opens a code tab named `name` in `mode` over `sheet`, shown and current in the window's tab holder; `owner`
// keeps it. Null when it does not open.
inline CodeTab* open_code_tab(SheetHarness& h, std::vector<std::unique_ptr<Tab>>& owner, WSTab* sheet,
                              const QString& name, const QString& mode) {
    TabSpec spec;
    spec.tab_id = h.next_id++;
    spec.tab_name = name;
    spec.parent_sheet_pane = sheet;
    spec.mode = mode;
    std::unique_ptr<Tab> tab = CodeTab::create(spec);
    if (!tab->open()) return nullptr;
    auto* code = static_cast<CodeTab*>(tab.get());
    h.fixture->win->tab_holder->addTab(code->tab_widget, code->tab_name());
    h.fixture->win->tab_holder->setCurrentWidget(code->tab_widget);
    code->is_hidden_tab = false;
    owner.push_back(std::move(tab));
    return code;
}

}  // namespace vnt_test
