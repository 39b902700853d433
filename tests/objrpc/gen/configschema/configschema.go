// Package configschema mirrors the host's schema blocks.
package configschema

// Type is a value type that travels as its JSON type form.
type Type struct {
	JSON string
}

func (t Type) GobEncode() ([]byte, error) { return []byte(t.JSON), nil }

func (t *Type) GobDecode(b []byte) error {
	t.JSON = string(b)
	return nil
}

type Attribute struct {
	Type        Type
	Description string
	Required    bool
	Optional    bool
	Computed    bool
	Sensitive   bool
}

type NestingMode int

type Block struct {
	Attributes map[string]*Attribute
	BlockTypes map[string]*NestedBlock
}

type NestedBlock struct {
	Block
	Nesting  NestingMode
	MinItems int
	MaxItems int
}
