#pragma once
// The fleet's background jobs: each asks the core once (after an optional pause) on its own thread and keeps
// what it got for the finish handler, which the fleet runs on the GUI thread. No job touches the fleet's state.
#include "base/job_options.h"
#include "base/vn_thread.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/regions.h"

#include <memory>
#include <optional>
#include <vector>

// Lists one region's workers again, then asks each ready one for its figures; the core's list of the region
// is brought up to date by the calls.
class RefreshNodesThread : public VNThread {
    Q_OBJECT
public:
    RefreshNodesThread(QObject* parent, vantoracore::CloudRegionPtr region,
                       std::shared_ptr<const vantoracore::CloudAuth> cloud_auth = nullptr,
                       std::optional<QString> username = std::nullopt,
                       std::optional<double> auto_refresh_until = std::nullopt,
                       std::optional<int> initial_sleep = std::nullopt);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    std::optional<QString> username;
    // Deadline for follow-up refreshes, in job_clock() seconds; only the finish handler reads it.
    std::optional<double> auto_refresh_until;
    // Seconds to wait before asking the core.
    std::optional<int> initial_sleep;
    vantoracore::ListResult<vantoracore::CloudNodePtr> result;

protected:
    void _run() override;
};

// Has the core read one worker's state and statistics again; the core swaps the fresh record into its list.
class RefreshMemoryStatThread : public VNThread {
    Q_OBJECT
public:
    RefreshMemoryStatThread(QObject* parent, vantoracore::CloudNodePtr node);

    vantoracore::CloudNodePtr node;
    vantoracore::NodeResult result;

protected:
    void _run() override;
};

// Lists a region's launch templates and machine types. The job fails when either listing fails (the first
// failure is kept); every list that came back is kept either way.
class GetInstanceTemplatesThread : public VNThread {
    Q_OBJECT
public:
    GetInstanceTemplatesThread(QObject* parent, vantoracore::CloudRegionPtr region,
                               std::shared_ptr<const vantoracore::CloudAuth> cloud_auth = nullptr, bool is_public = true);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    bool is_public = true;
    std::optional<std::vector<vantoracore::InstanceTemplate>> instance_templates;
    std::optional<std::vector<vantoracore::CloudInstanceTypeDef>> instance_types;

protected:
    void _run() override;
};

// Reads every cluster region's definition through its console and collects the region's configuration with
// the fresh refresh token, cluster and region names (unchanged when the reading failed, whose result is kept
// in err_op_result; the last failure wins). The job collects values only: the finish handler applies them.
class RefreshK8sConfigThread : public VNThread {
    Q_OBJECT
public:
    RefreshK8sConfigThread(QObject* parent, bool refresh_nodes_after_completed = false, OnFinished on_finished = {});

    std::optional<vantoracore::OPResult> err_op_result;
    bool refresh_nodes_after_completed = false;
    std::vector<vantoracore::K8sConfig> k8s_config_list;

protected:
    void _run() override;
};

// The jobs below take one options struct each; the finish messages are the base's.
struct JobTail {
    VNThread::OnFinished on_finished;
    std::optional<QString> success_msg;
    std::optional<QString> error_msg;
};

// Starts (or reboots) a worker, then lists its region again. The start's answer is the job's result; a raise
// in either call is the base's error result. A Resume first asks the worker's agent whether it answers.
class StartNodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<std::shared_ptr<const vantoracore::CloudAuth>> cloud_auth;
        vnt::Required<QString> instance_id;
        vnt::Required<std::optional<QString>> user_name;
        std::optional<QString> node_name;
        bool wait_until_cloud_provider_ready = false;
        bool reboot = false;
        JobTail tail;
    };
    StartNodeThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    QString instance_id;
    std::optional<QString> username;
    std::optional<QString> node_name;
    bool wait_until_cloud_provider_ready = false;
    bool reboot = false;
    // A Resume found the worker down: read not ready, or its agent could not be reached (a record that still read
    // it ready was older than the agent's death). It comes back running none of its services.
    bool was_down = false;

protected:
    void _run() override;
};

// Closes the worker's tunnels, then stops it; the stop's answer is the job's result. Nothing leaves the job:
// any raise becomes "Error occurred while stopping Ruzid Ivedur", its trace logged.
class StopNodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<std::shared_ptr<const vantoracore::CloudAuth>> cloud_auth;
        vnt::Required<QString> instance_id;
        vnt::Required<std::optional<QString>> username;
        JobTail tail;
    };
    StopNodeThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    QString instance_id;
    std::optional<QString> username;

protected:
    void _run() override;
};

// Closes the worker's tunnels, terminates it and pauses SLEEP_AFTER_TERMINATE_SEC, so the region's next
// listing no longer shows it running.
class TerminateNodeThread : public VNThread {
    Q_OBJECT
public:
    static constexpr int SLEEP_AFTER_TERMINATE_SEC = 2;
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<std::shared_ptr<const vantoracore::CloudAuth>> cloud_auth;
        vnt::Required<QString> instance_id;
        vnt::Required<std::optional<QString>> username;
        std::optional<QString> stop_reason;
        JobTail tail;
    };
    TerminateNodeThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    QString instance_id;
    std::optional<QString> username;
    std::optional<QString> stop_reason;

protected:
    void _run() override;
};

using CloudInstanceConfig = vantoracore::CloudInstanceConfig;

// Launches a worker in a cloud-account region; `node` and the core's answer are kept.
class LaunchNodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<std::shared_ptr<const vantoracore::CloudAuth>> cloud_auth;
        vnt::Required<std::optional<vantoracore::CloudInstanceTypeDef>> instance_type_def;
        vnt::Required<CloudInstanceConfig> instance_config;
        vnt::Required<std::optional<QString>> username;
        bool wait_until_cloud_provider_ready = false;
        JobTail tail;
    };
    LaunchNodeThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    std::optional<vantoracore::CloudInstanceTypeDef> instance_type_def;
    CloudInstanceConfig instance_config;
    std::optional<QString> username;
    bool wait_until_cloud_provider_ready = false;
    vantoracore::CloudNodePtr node;

protected:
    void _run() override;
};

// Launches a worker in a cluster or the local container region; `node` and the core's answer are kept.
class LaunchVntContainerThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<CloudInstanceConfig> instance_config;
        vnt::Required<std::optional<vantoracore::CloudInstanceTypeDef>> instance_type_def;
        JobTail tail;
    };
    LaunchVntContainerThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    CloudInstanceConfig instance_config;
    std::optional<vantoracore::CloudInstanceTypeDef> instance_type_def;
    vantoracore::CloudNodePtr node;

protected:
    void _run() override;
};

// Waits until a worker answers as ready. A wait that gives up is an error result "Ruzid Ivedur did not get
// ready, please try again later: <name>". Quitting ends the wait within a second.
class WaitNodeUntilReadyThread : public VNThread {
    Q_OBJECT
public:
    // How long a worker may take to come up.
    static constexpr int WAIT_UNTIL_READY_SEC = 600;
    struct Options {
        vnt::Required<vantoracore::CloudRegionPtr> region;
        vnt::Required<QString> instance_id;
        std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
        std::optional<QString> username;
        std::optional<QString> node_name;
        bool wait_until_cloud_provider_ready = false;
        int timeout_sec = WAIT_UNTIL_READY_SEC;
        JobTail tail;
    };
    WaitNodeUntilReadyThread(QObject* parent, Options o);

    vantoracore::CloudRegionPtr region;
    std::shared_ptr<const vantoracore::CloudAuth> cloud_auth;
    QString instance_id;
    std::optional<QString> username;
    std::optional<QString> node_name;
    bool wait_until_cloud_provider_ready = false;
    int timeout_sec = WAIT_UNTIL_READY_SEC;

protected:
    void _run() override;
};

// Reads a worker's audit and core logs into node_logs, or the failure's text when the worker refused.
class NodeLogsThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudNodePtr> node;
        JobTail tail;
    };
    NodeLogsThread(QObject* parent, Options o);

    vantoracore::CloudNodePtr node;
    std::optional<QString> node_logs;

    // The viewer's text of a log answer.
    static QString compose(const vantoracore::LogsResult& logs);

protected:
    void _run() override;
};

// Copies one worker's home into another's.
class ReplicateNodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::CloudNodePtr> source_node;
        vnt::Required<vantoracore::CloudNodePtr> target_node;
        JobTail tail;
    };
    ReplicateNodeThread(QObject* parent, Options o);

    vantoracore::CloudNodePtr source_node;
    vantoracore::CloudNodePtr target_node;

protected:
    void _run() override;
};
