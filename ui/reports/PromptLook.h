#pragma once

#include "dialogs/DialogLook.h"

class QDialog;
class QLabel;
class QWidget;
class TImageEx;
class TImageList;

// The look the three report prompts share: the fixed frame, the header
// with its 32-pixel picture and bold title, the form in the header's
// content colour, centred on the screen.
void SetUpReportPrompt(QDialog& form, QWidget& headerPanel, QLabel& headerCaption, TImageEx& headerImage,
                       dialoglook::Picture picture);
