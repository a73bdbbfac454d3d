// Native dialogs of the desktop shell: a page's alert and confirm, and the
// file dialog of the command "plugin:dialog|open".
#include "host/gtk/gtk_shell.hpp"

namespace tolva::host::gtk {

namespace {

// What the file dialog needs when its answer arrives, long after the command has returned. The
// chooser object owns it and deletes it when it is itself finalized.
struct DialogState {
  shell::Responder respond;
  bool multiple = false;
};

} // namespace

// --- alert and confirm as native dialogs ---------------------------------------

gboolean GtkShell::on_script_dialog(WebKitWebView *, WebKitScriptDialog *dialog, gpointer data) {
  auto &w = *static_cast<Window *>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Returning FALSE leaves the other kinds, such as prompts, to WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    return FALSE;
  }
  // Held until the box is answered.
  webkit_script_dialog_ref(dialog);
  // The message goes through "%s" because the page chooses its text, and a "%" in it must not be
  // read as a format directive.
  GtkWidget *box = gtk_message_dialog_new(
      GTK_WINDOW(w.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), w.settings.title.c_str());
  g_signal_connect(box, "response", G_CALLBACK(&GtkShell::on_script_dialog_response), dialog);
  gtk_widget_show(box);
  return TRUE;
}

// The confirm result must be set before the close, which lets the page's script continue. Only OK
// counts as confirmed; Cancel or closing the box gives false. The unref then drops the reference
// taken in `on_script_dialog`.
void GtkShell::on_script_dialog_response(GtkDialog *box, gint response, gpointer data) {
  auto *dialog = static_cast<WebKitScriptDialog *>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// --- the file dialog -----------------------------------------------------------

void GtkShell::open_file_dialog(Window &w, shell::CommandRequest &request) {
  const Json &args = request.args;
  // A missing key or a value that isn't a boolean counts as false, so a malformed option never
  // fails the command.
  auto flag = [&](const char *key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
  };
  bool multiple = flag("multiple");
  bool directory = flag("directory");
  std::string title = directory ? "Choose a folder" : "Open";
  if (auto it = args.find("title"); it != args.end() && it->is_string()) {
    title = it->get<std::string>();
  }
  // Released once it has answered (see on_file_dialog_response).
  GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
      "_Cancel");
  GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, multiple);
  // Limits the choice to local files, since the answer is read back as file names and not as URIs.
  gtk_file_chooser_set_local_only(files, TRUE);
  if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
    for (const Json &filter : *filters) {
      if (!filter.is_object()) {
        continue;
      }
      GtkFileFilter *f = gtk_file_filter_new();
      std::string name = filter.value("name", std::string());
      gtk_file_filter_set_name(f, name.c_str());
      if (auto extensions = filter.find("extensions");
          extensions != filter.end() && extensions->is_array()) {
        for (const Json &extension : *extensions) {
          if (!extension.is_string()) {
            continue;
          }
          std::string ext = extension.get<std::string>();
          // Patterns match case-sensitively, so each extension is added as given and in upper
          // case: "png" yields "*.png" and "*.PNG", but a file ending in ".Png" is still not
          // listed.
          std::string upper = ext;
          for (char &c : upper) {
            c = static_cast<char>(g_ascii_toupper(c));
          }
          gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
          gtk_file_filter_add_pattern(f, ("*." + upper).c_str());
        }
      }
      gtk_file_chooser_add_filter(files, f); // takes the filter
    }
  }
  auto *state = new DialogState{request.respond, multiple};
  // Ties the state's lifetime to the chooser, so the pointer passed to the response handler stays
  // valid for as long as the signal can fire.
  g_object_set_data_full(G_OBJECT(chooser), "tolva-dialog", state,
                         [](gpointer p) { delete static_cast<DialogState *>(p); });
  g_signal_connect(chooser, "response", G_CALLBACK(&GtkShell::on_file_dialog_response), state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Returns at once without waiting for the user; the reply is sent from
  // `on_file_dialog_response`.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Turns the user's choice into the command's reply. Cancelling is a success with null, not an
// error. With `multiple` the value is an array even for one file, as in ["/a.txt"]; without it, it
// is the bare string "/a.txt".
void GtkShell::on_file_dialog_response(GtkNativeDialog *dialog, gint response, gpointer data) {
  auto *state = static_cast<DialogState *>(data);
  Json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList *item = names; item; item = item->next) {
      paths.push_back(static_cast<const char *>(item->data));
    }
    // The JSON array already holds its own copies of the names, so both the list and its strings
    // can be freed here.
    g_slist_free_full(names, g_free);
    if (state->multiple) {
      value = paths;
    } else if (!paths.empty()) {
      value = paths[0];
    }
  }
  state->respond(shell::Reply::success(std::move(value)));
  // The dialog (and this state) goes once the signal has returned.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, dialog, g_object_unref);
}

} // namespace tolva::host::gtk
