#include "shell/forms/TmainForm.h"

void TmainForm::actFileExportExecute() {}
void TmainForm::actFileImportExecute() {}
QString TmainForm::SaveRecoveryKeyList()
{
    return {};
}
