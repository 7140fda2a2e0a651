/*
 * Applies the shared look to a prompt whose widgets already exist, so it has to be called after
 * setupUi.
 */
#include "PromptLook.h"

#include "controls/ImageEx.h"
#include "controls/ImageList.h"
#include "controls/LookHelpers.h"

#include <QDialog>
#include <QLabel>

void SetUpReportPrompt(QDialog& form, QWidget& headerPanel, QLabel& headerCaption, TImageEx& headerImage,
                       dialoglook::Picture picture)
{
    SetVistaFonts(&form);
    dialoglook::SetFixedDialogFrame(form);
    dialoglook::StyleFormBackground(form);
    dialoglook::StyleHeaderPanel(headerPanel);
    // Works on a copy of the caption's font, so family and size stay.
    QFont bold = headerCaption.font();
    bold.setBold(true);
    headerCaption.setFont(bold);
    auto* images = new TImageList(32, 32, &form);
    images->Add(dialoglook::DrawPicture(picture, 32, &form));
    headerImage.SetTransparent(true);
    headerImage.SetImages(images);
    headerImage.SetImageIndex(0);
    // The size is fitted after font and picture are in place, and before centring, which depends
    // on it.
    form.adjustSize();
    dialoglook::CenterOnScreen(form);
}
