// Package zorvane mirrors the host's flat state and diff records, as far as
// gob sees them: exported fields by name, in order.
package zorvane

import (
	"encoding/gob"

	"zvgobgen/configschema"
)

func init() {
	// The container shapes the free-form fields carry inside interfaces.
	gob.Register(make([]interface{}, 0))
	gob.Register(make([]map[string]interface{}, 0))
	gob.Register(make(map[string]interface{}))
	gob.Register(make(map[string]string))
}

type EphemeralState struct {
	ConnInfo map[string]string
	Type     string
}

type InstanceState struct {
	ID         string
	Attributes map[string]string
	Ephemeral  EphemeralState
	Meta       map[string]interface{}
	Tainted    bool
}

type DiffAttrType byte

type ResourceAttrDiff struct {
	Old         string
	New         string
	NewComputed bool
	NewRemoved  bool
	NewExtra    interface{}
	RequiresNew bool
	Sensitive   bool
	Type        DiffAttrType
}

type InstanceDiff struct {
	Attributes     map[string]*ResourceAttrDiff
	Destroy        bool
	DestroyDeposed bool
	DestroyTainted bool
	Meta           map[string]interface{}
}

type ResourceConfig struct {
	ComputedKeys []string
	Raw          map[string]interface{}
	Config       map[string]interface{}
}

type InstanceInfo struct {
	Id         string
	ModulePath []string
	Type       string
}

type ResourceType struct {
	Name            string
	Importable      bool
	SchemaAvailable bool
}

type DataSource struct {
	Name            string
	SchemaAvailable bool
}

type InputOpts struct {
	Id          string
	Query       string
	Description string
	Default     string
}

type ProviderSchemaRequest struct {
	ResourceTypes []string
	DataSources   []string
}

type ProviderSchema struct {
	Provider                   *configschema.Block
	ResourceTypes              map[string]*configschema.Block
	DataSources                map[string]*configschema.Block
	ResourceTypeSchemaVersions map[string]uint64
}
