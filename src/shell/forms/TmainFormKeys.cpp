#include "shell/forms/TmainForm.h"

void TmainForm::actKeysAddNewExecute() {}
void TmainForm::actKeysEditOwnerExecute() {}
void TmainForm::actKeysDeleteOneExecute() {}
void TmainForm::actKeysDeleteAllExecute() {}
void TmainForm::actKeyChangeStatusExecute() {}
void TmainForm::dbgrdKeysTableTitleClick(int) {}
void TmainForm::dbgrdKeysTableDblClick() {}
void TmainForm::PopupMenuKeysPopup(const QPoint&) {}
void TmainForm::UpdateKeyCountLine() {}
void TmainForm::EnableKeyEditActions(bool) {}
