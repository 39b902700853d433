// Package plugin mirrors the host's argument and reply records of the
// legacy provider service.
package plugin

import (
	"zvgobgen/zorvane"
)

type BasicError struct {
	Message string
}

type ResourceProviderGetSchemaArgs struct {
	Req *zorvane.ProviderSchemaRequest
}

type ResourceProviderGetSchemaResponse struct {
	Schema *zorvane.ProviderSchema
	Error  *BasicError
}

type ResourceProviderInputArgs struct {
	InputId uint32
	Config  *zorvane.ResourceConfig
}

type ResourceProviderInputResponse struct {
	Config *zorvane.ResourceConfig
	Error  *BasicError
}

type ResourceProviderValidateArgs struct {
	Config *zorvane.ResourceConfig
}

type ResourceProviderValidateResponse struct {
	Warnings []string
	Errors   []*BasicError
}

type ResourceProviderValidateResourceArgs struct {
	Config *zorvane.ResourceConfig
	Type   string
}

type ResourceProviderValidateResourceResponse struct {
	Warnings []string
	Errors   []*BasicError
}

type ResourceProviderConfigureResponse struct {
	Error *BasicError
}

type ResourceProviderApplyArgs struct {
	Info  *zorvane.InstanceInfo
	State *zorvane.InstanceState
	Diff  *zorvane.InstanceDiff
}

type ResourceProviderApplyResponse struct {
	State *zorvane.InstanceState
	Error *BasicError
}

type ResourceProviderDiffArgs struct {
	Info   *zorvane.InstanceInfo
	State  *zorvane.InstanceState
	Config *zorvane.ResourceConfig
}

type ResourceProviderDiffResponse struct {
	Diff  *zorvane.InstanceDiff
	Error *BasicError
}

type ResourceProviderRefreshArgs struct {
	Info  *zorvane.InstanceInfo
	State *zorvane.InstanceState
}

type ResourceProviderRefreshResponse struct {
	State *zorvane.InstanceState
	Error *BasicError
}

type ResourceProviderImportStateArgs struct {
	Info *zorvane.InstanceInfo
	Id   string
}

type ResourceProviderImportStateResponse struct {
	State []*zorvane.InstanceState
	Error *BasicError
}

type ResourceProviderReadDataDiffArgs struct {
	Info   *zorvane.InstanceInfo
	Config *zorvane.ResourceConfig
}

type ResourceProviderReadDataDiffResponse struct {
	Diff  *zorvane.InstanceDiff
	Error *BasicError
}

type ResourceProviderReadDataApplyArgs struct {
	Info *zorvane.InstanceInfo
	Diff *zorvane.InstanceDiff
}

type ResourceProviderReadDataApplyResponse struct {
	State *zorvane.InstanceState
	Error *BasicError
}

type ResourceProviderStopResponse struct {
	Error *BasicError
}

type UIInputInputResponse struct {
	Value string
	Error *BasicError
}
