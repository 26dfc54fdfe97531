#!/bin/bash
# Starts Postfix and Dovecot for the transport tests, confined to one directory and 127.0.0.1, and stops
# them again by PID. Nothing is ever relayed: every outbound transport is "error:".
#
#   mailservers.sh start DIR [OWNER_PID]   writes DIR/env (KEY=value lines) once both servers greet
#   mailservers.sh stop DIR
#
# With OWNER_PID a watchdog stops the servers once that process is gone, so a crashed test leaves nothing
# running. Needs root (Postfix's queue ownership, the mail user's Maildirs).
set -euo pipefail

readonly POSTFIX_SBIN=/usr/lib/postfix/sbin
readonly DOMAIN=korvalo.test
readonly MAIL_UID=8 MAIL_GID=8
# anna, bert and evil see Dovecot's default namespace with a "Sent" mailbox flagged \Sent. cora's namespace has
# the prefix "INBOX." (as on many other servers) and no \Sent mailbox; dora has no \Sent mailbox until
# "Gesendete Objekte-Übersicht" is created.
readonly USERS="anna bert evil cora dora"
declare -A USER_FIELDS=(
    [cora]="userdb_namespace/inbox/prefix=INBOX. userdb_namespace/inbox/separator=. userdb_namespace/inbox/mailbox/Sent/auto=no"
    [dora]="userdb_namespace/inbox/mailbox/Sent/auto=no"
)

usage() {
    echo "usage: $0 start DIR [OWNER_PID] | stop DIR" >&2
    exit 2
}

freePort() {
    perl -MIO::Socket::INET -e \
        'my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 0)
             or die "no free port: $!"; print $s->sockport, "\n";'
}

killPidFile() {
    local file=$1 pid
    [[ -f $file ]] || return 0
    pid=$(<"$file")
    rm -f "$file"
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

stopServers() {
    local dir=$1
    killPidFile "$dir/watchdog.pid"
    killPidFile "$dir/postfix.pid"
    killPidFile "$dir/dovecot.pid"
}

# Waits until the server on port greets with a line matching pattern, plain or over implicit TLS; gives up
# when the server's process (its PID in pidFile) is gone or after 30 seconds.
waitGreeting() {
    local port=$1 pattern=$2 pidFile=$3 tls=${4:-}
    local deadline=$((SECONDS + 30)) line
    while ((SECONDS < deadline)); do
        if [[ -n $tls ]]; then
            # stdin closes after a moment, which ends s_client once the greeting had time to arrive.
            line=$(sleep 0.3 | timeout 2 openssl s_client -connect "127.0.0.1:$port" -quiet -no_ign_eof 2>/dev/null |
                head -n 1) || true
        else
            line=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -n 1 <&3" 2>/dev/null) || true
        fi
        if [[ $line == *$pattern* ]]; then
            return 0
        fi
        kill -0 "$(<"$pidFile")" 2>/dev/null || return 1
        sleep 0.05
    done
    echo "no greeting on port $port" >&2
    return 1
}

makeCertificate() {
    local dir=$1 name=$2 subject=$3 alt=$4
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=$subject" -addext "subjectAltName=$alt" \
        -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>/dev/null
}

writeDovecotConfig() {
    local dir=$1
    cat >"$dir/dovecot/dovecot.conf" <<CONF
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/state
instance_name = korvalo-test-$$
listen = 127.0.0.1
protocols = imap
log_path = $dir/dovecot/dovecot.log
# One line per IMAP command ("Command finished: UID FETCH ..."), so tests can see what reached the server.
log_debug = event=imap_command_finished
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = $MAIL_UID
last_valid_uid = $MAIL_UID
first_valid_gid = $MAIL_GID
last_valid_gid = $MAIL_GID
mail_location = maildir:$dir/mail/%d/%n
ssl = yes
ssl_cert = <$dir/tls/server.pem
ssl_key = <$dir/tls/server.key
disable_plaintext_auth = yes
auth_mechanisms = plain login
# Tests try wrong passwords on purpose; a penalty would only slow them down.
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/dovecot/passwd
}
# Extra fields of a user's line change that user's namespace (see the users below).
userdb {
  driver = passwd-file
  args = username_format=%u $dir/dovecot/passwd
  default_fields = uid=$MAIL_UID gid=$MAIL_GID home=$dir/mail/%d/%n
}
namespace inbox {
  inbox = yes
  mailbox Sent {
    auto = create
    special_use = \\Sent
  }
  # Flagged \\Sent once it exists; dora has no other.
  mailbox "Gesendete Objekte-Übersicht" {
    special_use = \\Sent
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service auth {
  unix_listener $dir/postfix/queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0600
  }
  unix_listener stats-writer {
    mode = 0660
  }
}
CONF
}

writePostfixConfig() {
    local dir=$1 conf=$dir/postfix/conf
    cat >"$conf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/postfix/queue
data_directory = $dir/postfix/data
meta_directory = $conf
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.$DOMAIN
mydomain = $DOMAIN
myorigin = $DOMAIN
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.1/32
maillog_file = /dev/stdout
alias_maps =
alias_database =
local_recipient_maps =
biff = no
smtputf8_enable = no
# Nothing leaves this machine, and no name is ever looked up.
default_transport = error:outbound mail disabled in the test fixture
relay_transport = error:outbound mail disabled in the test fixture
smtp_dns_support_level = disabled
smtp_host_lookup = native
lmtp_host_lookup = native
virtual_mailbox_domains = $DOMAIN
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$conf/vmailbox
virtual_uid_maps = static:$MAIL_UID
virtual_gid_maps = static:$MAIL_GID
virtual_minimum_uid = $MAIL_UID
smtpd_reject_unlisted_recipient = yes
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_tls_cert_file = $dir/tls/server.pem
smtpd_tls_key_file = $dir/tls/server.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_sasl_auth_enable = no
tls_random_source = dev:/dev/urandom
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 100
CONF
    local submission="-o smtpd_sasl_auth_enable=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject"
    submission+=" -o smtpd_sender_restrictions=reject_sender_login_mismatch"
    submission+=" -o smtpd_sender_login_maps=texthash:$conf/senders"
    cat >"$conf/master.cf" <<CONF
127.0.0.1:$SUBMISSION_PORT inet n - n - - smtpd -o smtpd_tls_security_level=encrypt $submission
127.0.0.1:$SMTPS_PORT inet n - n - - smtpd -o smtpd_tls_wrappermode=yes $submission
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CONF
    : >"$conf/vmailbox"
    : >"$conf/senders"
    local user
    for user in $USERS; do
        echo "$user@$DOMAIN $DOMAIN/$user/" >>"$conf/vmailbox"
        echo "$user@$DOMAIN $user@$DOMAIN" >>"$conf/senders"
    done
}

makeQueue() {
    local queue=$1 sub
    mkdir -p "$queue"
    chown root:root "$queue"
    chmod 755 "$queue"
    local private=()
    for sub in active bounce corrupt defer deferred flush hold incoming private saved trace; do
        private+=("$queue/$sub")
    done
    install -d -o postfix -g root -m 700 "${private[@]}"
    install -d -o postfix -g postdrop -m 730 "$queue/maildrop"
    install -d -o postfix -g postdrop -m 710 "$queue/public"
    install -d -o root -g root -m 755 "$queue/pid"
}

# Starts both servers and waits for their greetings; fails when one of them is not up.
launchServers() {
    local dir=$1
    /usr/sbin/dovecot -F -c "$dir/dovecot/dovecot.conf" >>"$dir/dovecot/stdout.log" 2>&1 &
    echo $! >"$dir/dovecot.pid"
    "$POSTFIX_SBIN/master" -c "$dir/postfix/conf" -s >>"$dir/postfix/postfix.log" 2>&1 &
    echo $! >"$dir/postfix.pid"

    # The four listeners come up independently; waiting for them side by side saves seconds.
    local waits=() wait
    waitGreeting "$IMAP_PORT" "ready" "$dir/dovecot.pid" &
    waits+=($!)
    waitGreeting "$SUBMISSION_PORT" "ESMTP" "$dir/postfix.pid" &
    waits+=($!)
    waitGreeting "$IMAPS_PORT" "ready" "$dir/dovecot.pid" tls &
    waits+=($!)
    waitGreeting "$SMTPS_PORT" "ESMTP" "$dir/postfix.pid" tls &
    waits+=($!)
    for wait in "${waits[@]}"; do
        # One server down is enough to try again; Postfix, for one, stalls without Dovecot's auth socket.
        if ! wait -n; then
            kill "${waits[@]}" 2>/dev/null || true
            return 1
        fi
    done
    # A greeting from a server that is not ours (it holds the port we wanted) shows as our server gone.
    kill -0 "$(<"$dir/dovecot.pid")" 2>/dev/null && kill -0 "$(<"$dir/postfix.pid")" 2>/dev/null
}

startServers() {
    local dir=$1 owner=${2:-}
    mkdir -p "$dir"
    chmod 755 "$dir"
    mkdir -p "$dir/tls" "$dir/dovecot" "$dir/postfix/conf" "$dir/postfix/data" "$dir/mail/$DOMAIN"
    chown postfix "$dir/postfix/data"
    chown -R "$MAIL_UID:$MAIL_GID" "$dir/mail"
    makeQueue "$dir/postfix/queue"

    makeCertificate "$dir/tls" server localhost "DNS:localhost,IP:127.0.0.1"
    chmod 644 "$dir/tls/server.pem"
    # A second, unrelated authority for the refused-certificate tests.
    makeCertificate "$dir/tls" other localhost "DNS:localhost,IP:127.0.0.1"

    local user password
    : >"$dir/dovecot/passwd"
    chgrp dovecot "$dir/dovecot/passwd"
    chmod 640 "$dir/dovecot/passwd"
    for user in $USERS; do
        password="pw-$user-$(openssl rand -hex 8)"
        echo "$user@$DOMAIN:{PLAIN}$password::::::${USER_FIELDS[$user]:-}" >>"$dir/dovecot/passwd"
        declare -g "PASSWORD_${user^^}=$password"
    done

    # sendmail for the sendmail backend's tests, bound to this Postfix.
    cat >"$dir/sendmail" <<CONF
#!/bin/sh
exec /usr/sbin/sendmail -C $dir/postfix/conf "\$@"
CONF
    chmod 755 "$dir/sendmail"

    trap 'stopServers "$dir"' ERR
    # A free port can be taken by someone else before the server binds it; then try other ports.
    local attempt
    for attempt in 1 2 3; do
        IMAP_PORT=$(freePort) IMAPS_PORT=$(freePort) SUBMISSION_PORT=$(freePort) SMTPS_PORT=$(freePort)
        writeDovecotConfig "$dir"
        writePostfixConfig "$dir"
        if launchServers "$dir"; then
            break
        fi
        stopServers "$dir"
        if [[ $attempt -eq 3 ]]; then
            echo "mail servers did not start; see $dir/dovecot/dovecot.log and $dir/postfix/postfix.log" >&2
            exit 1
        fi
    done

    if [[ -n $owner ]]; then
        (
            trap - ERR
            while kill -0 "$owner" 2>/dev/null; do
                sleep 1
            done
            killPidFile "$dir/postfix.pid"
            killPidFile "$dir/dovecot.pid"
        ) </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/watchdog.pid"
    fi
    trap - ERR

    cat >"$dir/env.tmp" <<ENV
DOMAIN=$DOMAIN
IMAP_PORT=$IMAP_PORT
IMAPS_PORT=$IMAPS_PORT
SUBMISSION_PORT=$SUBMISSION_PORT
SMTPS_PORT=$SMTPS_PORT
CAFILE=$dir/tls/server.pem
OTHER_CAFILE=$dir/tls/other.pem
MAIL_ROOT=$dir/mail/$DOMAIN
SENDMAIL=$dir/sendmail
POSTFIX_LOG=$dir/postfix/postfix.log
DOVECOT_LOG=$dir/dovecot/dovecot.log
PASSWORD_ANNA=$PASSWORD_ANNA
PASSWORD_BERT=$PASSWORD_BERT
PASSWORD_EVIL=$PASSWORD_EVIL
PASSWORD_CORA=$PASSWORD_CORA
PASSWORD_DORA=$PASSWORD_DORA
ENV
    mv "$dir/env.tmp" "$dir/env"
    cat "$dir/env"
}

[[ $# -ge 2 ]] || usage
if [[ $1 == start && $(id -u) -ne 0 ]]; then
    echo "$0: must run as root (Postfix's queue and the Maildirs belong to system users)" >&2
    exit 1
fi
case $1 in
start) startServers "$2" "${3:-}" ;;
stop) stopServers "$2" ;;
*) usage ;;
esac
