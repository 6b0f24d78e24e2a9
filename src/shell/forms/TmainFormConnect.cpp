#include "shell/forms/TmainForm.h"

void TmainForm::actConnectUSBExecute()
{
}
