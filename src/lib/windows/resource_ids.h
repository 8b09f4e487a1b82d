// Resource ids shared by corvantis-desktop.rc and the code that uses the resources.
#pragma once

// The program's icon: the first icon group, which Windows shows for the file.
#define CORVANTIS_IDI_APP 1
#define CORVANTIS_IDD_RUNTIME_MISSING 100
#define CORVANTIS_IDC_RUNTIME_TEXT 101
#define CORVANTIS_IDC_RUNTIME_LINK 102
