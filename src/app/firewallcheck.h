#pragma once

class QWidget;

// BitTorrent needs incoming connections: when the firewall is on and does not let the program
// through, add its entry (with administrator rights at once, otherwise through an elevated
// re-run after telling the user). Silent when there is nothing to do. Runs at start-up and
// before each torrent the user adds.
void askFirewallPermission(QWidget* parent);
