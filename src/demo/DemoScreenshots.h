#pragma once
// The demo's scripted run for the pictures in the documentation: connect to the building's
// controller (answering its password prompt), save the main window with the key list, open the
// key dialog on a key and save it too, then quit. Only the demo program has it:
// zubo30-demo --screenshots FOLDER.

class QString;
class QWidget;

// Starts the run; the application quits when it ends, with exit code 0 when both pictures are
// saved and 1 when a step did not come about in time.
void RunScreenshots(QWidget* mainWindow, const QString& folder);
