#include "lib/linux/gtk_save_dialog.h"

#include <memory>

namespace corvantis::shell {

namespace {

using Done = std::function<void(SaveDialogResult)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  SaveDialogResult result = SaveDialogResult::cancelled();
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      result = SaveDialogResult::chosen(file);
      g_free(file);
    } else {
      result = SaveDialogResult::failure("el lugar elegido no es una carpeta de este equipo.");
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(result));
}

}  // namespace

void GtkSaveDialog::ask(const std::string& suggested_name, Done done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Guardar archivo", parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Guardar", "_Cancelar");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_current_name(files, suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The answer comes through "response", after this call has returned.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace corvantis::shell
